#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/SystemProxyDetector.h"
#include "core/UrlScheme.h"

namespace {

using Settings = std::map<std::string, std::string>;

// libproxy reads the proxy variables of the environment when no desktop configuration applies; each
// test starts from an environment without any of them.
class ProxyDetectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
              "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "DESKTOP_SESSION", "KDE_FULL_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "XDG_CURRENT_DESKTOP"})
            unsetenv(name);
    }

    static bool query(const std::string& url, Settings& settings) {
        return FB::SystemProxyDetector::get().querySystemProxy(url, settings);
    }
};

TEST_F(ProxyDetectorTest, DirectAccessGivesFalseAndClearsTheMap) {
    Settings settings{{"type", "stale"}, {"other", "x"}};
    EXPECT_FALSE(query("http://example.com/", settings));
    EXPECT_TRUE(settings.empty());

    // no_proxy exempts a host from an otherwise configured proxy.
    setenv("http_proxy", "http://proxy.local:3128", 1);
    setenv("no_proxy", "example.com", 1);
    settings = {{"type", "stale"}};
    EXPECT_FALSE(query("http://example.com/", settings));
    EXPECT_TRUE(settings.empty());
    EXPECT_TRUE(query("http://elsewhere.org/", settings));
    EXPECT_EQ(settings["hostname"], "proxy.local");
}

TEST_F(ProxyDetectorTest, HttpProxyFillsTypeHostAndPort) {
    setenv("http_proxy", "http://proxy.local:3128", 1);
    Settings settings;
    ASSERT_TRUE(query("http://example.com/page", settings));
    EXPECT_EQ(settings, (Settings{{"type", "http"}, {"hostname", "proxy.local"}, {"port", "3128"}}));
}

TEST_F(ProxyDetectorTest, TypeIsTheSchemeOfTheRequestedUrl) {
    setenv("http_proxy", "http://plain:80", 1);
    setenv("https_proxy", "http://secure:8443", 1);
    Settings settings;
    ASSERT_TRUE(query("https://bank.example/", settings));
    EXPECT_EQ(settings, (Settings{{"type", "https"}, {"hostname", "secure"}, {"port", "8443"}}));
    ASSERT_TRUE(query("HTTP://example.com/", settings));
    EXPECT_EQ(settings, (Settings{{"type", "http"}, {"hostname", "plain"}, {"port", "80"}}));
}

TEST_F(ProxyDetectorTest, SocksProxyIsReportedAsSocks) {
    setenv("http_proxy", "socks5://s.local:1080", 1);
    Settings settings;
    ASSERT_TRUE(query("http://example.com/", settings));
    EXPECT_EQ(settings, (Settings{{"type", "socks"}, {"hostname", "s.local"}, {"port", "1080"}}));
}

TEST_F(ProxyDetectorTest, OddProxyAddresses) {
    Settings settings;
    // Without a port the scheme's usual one applies.
    setenv("http_proxy", "http://p.local", 1);
    ASSERT_TRUE(query("http://example.com/", settings));
    EXPECT_EQ(settings["hostname"], "p.local");
    EXPECT_EQ(settings["port"], "80");

    // Credentials in the proxy URL are not handed out as part of the host name.
    setenv("http_proxy", "http://user:secret@p.local:3128", 1);
    ASSERT_TRUE(query("http://example.com/", settings));
    EXPECT_EQ(settings["hostname"], "p.local");
    EXPECT_EQ(settings["port"], "3128");

    setenv("http_proxy", "http://[::1]:3128", 1);
    ASSERT_TRUE(query("http://example.com/", settings));
    EXPECT_EQ(settings["hostname"], "::1");
    EXPECT_EQ(settings["port"], "3128");

    // An address without a scheme counts as an http proxy.
    setenv("http_proxy", "bare.local:8080", 1);
    ASSERT_TRUE(query("http://example.com/", settings));
    EXPECT_EQ(settings, (Settings{{"type", "http"}, {"hostname", "bare.local"}, {"port", "8080"}}));
}

TEST(UrlSchemeTest, SchemeIsLowerCasedAndValidated) {
    EXPECT_EQ(FB::urlScheme("HTTPS://host/"), "https");
    EXPECT_EQ(FB::urlScheme("svn+ssh://host/"), "svn+ssh");
    EXPECT_EQ(FB::urlScheme("no scheme here"), "");
    EXPECT_EQ(FB::urlScheme(":empty"), "");
    EXPECT_EQ(FB::urlScheme("1http://host"), "");
    EXPECT_EQ(FB::urlScheme("host/a:b"), "");
}

}  // namespace
