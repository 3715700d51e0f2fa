// Origins of addresses: what the client compares before it sends the token
// or follows a "next" link.

#include <gtest/gtest.h>

#include "core/HttpURL.h"

namespace qelt {
namespace {

TEST(HttpURL, OriginTable) {
    struct Case {
        const char* url;
        const char* origin;  // URLOrigin::text(), or "" for not well-formed
    };
    const Case cases[] = {
        {"https://api.appstoreconnect.apple.com/v1/apps?cursor=x", "https://api.appstoreconnect.apple.com:443"},
        {"HTTP://LocalHost:8080/x", "http://localhost:8080"},
        {"http://127.0.0.1/", "http://127.0.0.1:80"},
        {"http://[::1]:9/", "http://[::1]:9"},
        // A zone belongs to an IPv6 literal only, and names no other host.
        {"http://[fe80::1%25eth0]:8080/", "http://[fe80::1]:8080"},
        {"http://[::1%25lo]/", "http://[::1]:80"},
        // A '%' anywhere else in a host makes the address unusable.
        {"http://127.0.0.1%.evil.example/", ""},
        {"https://api.appstoreconnect.apple.com%.evil.example/v1/apps", ""},
        {"http://localhost%/", ""},
        {"http://127.0.0.1%25.evil.example/", ""},
        {"https://api.appstoreconnect.apple.com%2f.evil.example/", ""},
        // A host written with escapes is refused even where they decode to
        // ordinary host characters: "%36" would name 0.0.0.6 under two texts.
        {"http://%31%32%37.0.0.1:1/", ""},
        {"https:/%36/path", ""},
        // Nor may a host read back as another: curl takes the backslashes and
        // commas for user information here and reads the escaped host as
        // "5", which written plainly is 0.0.0.5.
        {"http:/\\,\\.@%35", ""},
        {"http://5/", "http://0.0.0.5:80"},
        {"https://user%40x:p%25w@example.com/", "https://example.com:443"},
        {"ftp://example.com/", ""},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto origin = urlOrigin(c.url);
        if (*c.origin) {
            ASSERT_TRUE(origin.has_value());
            EXPECT_EQ(origin->text(), c.origin);
        } else {
            EXPECT_FALSE(origin.has_value()) << origin->text();
        }
    }
}

TEST(HttpURL, PercentInAHostIsNeitherLoopbackNorTheAPIsOwn) {
    const auto api = urlOrigin("https://api.appstoreconnect.apple.com/v1");
    ASSERT_TRUE(api);
    for (const char* next : {"https://api.appstoreconnect.apple.com%.evil.example/v1/apps?cursor=2",
                             "https://api.appstoreconnect.apple.com%40evil.example/v1"}) {
        SCOPED_TRACE(next);
        const auto target = urlOrigin(next);
        EXPECT_FALSE(target && *target == *api);
    }
    const auto fake = urlOrigin("http://127.0.0.1%.evil.example:8080/");
    EXPECT_FALSE(fake && isAllowedTransport(*fake));
}

}  // namespace
}  // namespace qelt
