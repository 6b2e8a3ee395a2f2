#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/UrlOrigin.h"

// The origin a page's PINs are kept under: equal for every URL of one site, different across sites,
// empty for what names no site.
TEST(UrlOriginTest, OriginsAsBrowsersSerialiseThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://sign.example/a/b?c#d", "https://sign.example"},
        {"HTTPS://Sign.EXAMPLE:443/", "https://sign.example"},
        {"https://sign.example:8443", "https://sign.example:8443"},
        {"https://sign.example:08443/x", "https://sign.example:8443"},
        {"http://127.0.0.1:80/", "http://127.0.0.1"},
        {"http://127.0.0.1:8765/page.html", "http://127.0.0.1:8765"},
        {"https://user:secret@sign.example/", "https://sign.example"},
        {"https://evil.example@sign.example/", "https://sign.example"},
        {"https://sign.example?x=@evil.example", "https://sign.example"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"https://sign.example:/", "https://sign.example"},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(FB::urlOrigin(url), origin) << url;

    for (const char* none :
         {"", "about:blank", "file:///home/a/page.html", "data:text/html,x", "https://", "https://:443/",
          "https://sign.example:99999/", "https://sign.example:44x/", "https://sign example/",
          "https://[::1/", "https://[zz]/", "//sign.example/", "https://sign.example\xC3\xA9/"})
        EXPECT_EQ(FB::urlOrigin(none), "") << none;
}
