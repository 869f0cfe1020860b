/*
 * Checks how URLs are taken apart and put together: split_url for the five parts, split_authority
 * for what the authority holds, and resolve_url for a reference against a base. The scheme is put
 * in lower case, while the authority stays as written. Parts that are absent are told apart from
 * parts that are empty.
 */
#include "core/url_reference.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

// The reference resolution examples of RFC 3986 section 5.4, plus texts kept exactly as written.
TEST(ResolveUrl, StandardExamples) {
    const char* base = "http://a/b/c/d;p?q";
    const struct {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"HTTPS://Other.Host:0443/x", "https://Other.Host:0443/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_url(base, c.reference).text(), c.expected) << c.reference;
}

TEST(SplitUrl, KeepsTheAuthorityAsWritten) {
    // Capitals, user info and even the scheme's default port 443 stay in the authority; the
    // separators "?" and "#" belong to no part.
    const UrlParts parts = split_url("https://User@Api.Example:443/v1/x?y#z");
    EXPECT_EQ(parts.scheme, "https");
    EXPECT_EQ(parts.authority, "User@Api.Example:443");
    EXPECT_EQ(parts.path, "/v1/x");
    EXPECT_EQ(parts.query, "y");
    EXPECT_EQ(parts.fragment, "z");
    // Not a scheme: a colon after a slash, or a first character that is not a letter.
    EXPECT_FALSE(split_url("a/b:c").scheme);
    EXPECT_FALSE(split_url("1x:y").scheme);
}

TEST(SplitAuthority, HostPortAndUserInfoAsWritten) {
    using Text = std::optional<std::string>;
    // "host:" has an empty port, "Api.Example" none. The last "@" ends the user info, so
    // "a@b@host" gives "a@b". Brackets are taken off the host and shield its colons from the port
    // search. An invalid authority still reports the host it found: "[::1" gives "::1".
    const struct {
        const char* authority;
        Text user_info;
        const char* host;
        Text port;
        bool valid;
    } cases[] = {
        {"Api.Example", {}, "Api.Example", {}, true},
        {"Api.Example:8443", {}, "Api.Example", "8443", true},
        {"host:", {}, "host", "", true},
        {"u:p@host:1", "u:p", "host", "1", true},
        {"a@b@host", "a@b", "host", {}, true},
        {"[::1]", {}, "::1", {}, true},
        {"[::1]:8080", {}, "::1", "8080", true},
        {"[::1]x", {}, "::1", {}, false},
        {"[::1", {}, "::1", {}, false},
        {"", {}, "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        const Authority parts = split_authority(c.authority);
        EXPECT_EQ(parts.user_info, c.user_info);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.valid, c.valid);
    }
}

}  // namespace
}  // namespace lumarest
