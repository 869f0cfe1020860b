/*
 * Checks the HTTP request head parser and the function that takes the path out of a request
 * target. Each test builds its bytes in memory and calls the code directly, so no socket or server
 * is involved. Two tables set inputs beside expected results; the remaining tests cover the Expect
 * header, the border to the body, partial input and the size limit. The second argument of the
 * parser is that limit, 8192 wherever size is not the subject.
 */
#include "server/request_head.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

using Status = HeadParse::Status;

// A complete parse must also report how many bytes it used, and blank lines before the request
// line count towards that. When Content-Length comes twice the first one holds, so 7 followed by 9
// gives 7. The unreadable value 1x leaves the length unset but does not spoil the head.
TEST(RequestHead, Parses) {
    const struct {
        std::string bytes;
        Status status;
        std::string method, target;
        std::optional<std::size_t> length;
    } cases[] = {
        {"GET /a HTTP/1.0\r\n\r\n", Status::complete, "GET", "/a", {}},
        {"GET /a?b HTTP/1.1\nHost: x\n\n", Status::complete, "GET", "/a?b", {}},
        {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", Status::complete, "GET", "/", {}},
        {"POST /s HTTP/1.1\r\nContent-Length: 12\r\n\r\n", Status::complete, "POST", "/s", 12},
        {"POST /s HTTP/1.1\r\ncontent-length:  7 \r\nContent-Length: 9\r\n\r\n", Status::complete, "POST", "/s", 7},
        {"POST /s HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", Status::complete, "POST", "/s", {}},
        {"GET  /a\tHTTP/1.0\r\nX: 1\r\n folded\r\n\r\n", Status::complete, "GET", "/a", {}},
        {"BREW /pot HTTP/1.1\r\n\r\n", Status::complete, "BREW", "/pot", {}},
        {"", Status::incomplete, "", "", {}},
        {"GET / HTTP/1.0\r\nHost: x\r\n", Status::incomplete, "", "", {}},
        {"GET / HTTP/1.0", Status::incomplete, "", "", {}},
        {"GET /\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/2.0\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/1.10\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / http/1.0\r\n\r\n", Status::malformed, "", "", {}},
        {"G(T / HTTP/1.0\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/1.0 x\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/1.0\r\nHost x\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/1.0\r\nHost : x\r\n\r\n", Status::malformed, "", "", {}},
        {"GET / HTTP/1.0\r\n: x\r\n\r\n", Status::malformed, "", "", {}},
        // A bad request line is refused without waiting for the rest of the head.
        {"NOT HTTP\r\nHost: x\r\n", Status::malformed, "", "", {}},
    };
    for (const auto& c : cases) {
        const HeadParse parse = parse_request_head(c.bytes, 8192);
        EXPECT_EQ(parse.status, c.status) << c.bytes;
        // The fields are compared for finished heads only; in the other rows the empty method and
        // target are not expectations.
        if (c.status != Status::complete) continue;
        EXPECT_EQ(parse.head.method, c.method);
        EXPECT_EQ(parse.head.target, c.target);
        EXPECT_EQ(parse.head.content_length, c.length) << c.bytes;
        EXPECT_EQ(parse.length, c.bytes.size());
    }
}

TEST(RequestHead, ExpectContinue) {
    const auto parse = [](const std::string& extra) {
        return parse_request_head("POST /s HTTP/1.1\r\nContent-Length: 5000\r\n" + extra + "\r\n", 8192).head;
    };
    // Name and value match whatever their case, and spaces around the value do not count.
    EXPECT_TRUE(parse("Expect: 100-Continue\r\n").expects_continue);
    EXPECT_TRUE(parse("expect:  100-continue \r\n").expects_continue);
    EXPECT_FALSE(parse("Expect: something\r\n").expects_continue);
    EXPECT_FALSE(parse("").expects_continue);
}

// The reported length must end right after the blank line even when the buffer already holds body
// bytes, or a body offset taken from it would be wrong.
TEST(RequestHead, BodyBytesAreNotPartOfTheHead) {
    const std::string head = "POST /s HTTP/1.0\r\nContent-Length: 4\r\n\r\n";
    const HeadParse parse = parse_request_head(head + "{}\r\n", 8192);
    EXPECT_EQ(parse.status, Status::complete);
    EXPECT_EQ(parse.length, head.size());
}

TEST(RequestHead, EveryPrefixIsIncomplete) {
    const std::string head = "GET /cap/rev/index.html?cardsOnly=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
    // The longest prefix lacks just the final line feed, so a carriage return alone must not end
    // the head.
    for (std::size_t n = 0; n < head.size(); ++n)
        EXPECT_EQ(parse_request_head(head.substr(0, n), 8192).status, Status::incomplete) << n;
    EXPECT_EQ(parse_request_head(head, 8192).status, Status::complete);
}

TEST(RequestHead, Limit) {
    const std::string start = "GET / HTTP/1.0\r\nX: ";
    // Builds a head of exactly `size` bytes: the start takes 19 and the closing line ends 4, so
    // size 100 gets 77 filler characters. A size below 23 would wrap the unsigned subtraction.
    const auto head_of = [&](std::size_t size) {
        return start + std::string(size - start.size() - 4, 'x') + "\r\n\r\n";
    };
    EXPECT_EQ(parse_request_head(head_of(100), 100).status, Status::complete);
    EXPECT_EQ(parse_request_head(head_of(101), 100).status, Status::too_large);
    // No blank line ever comes here: 100 bytes may still wait for more, while byte 101 turns the
    // answer into too_large.
    const std::string endless = start + std::string(200, 'x');
    EXPECT_EQ(parse_request_head(endless.substr(0, 100), 100).status, Status::incomplete);
    EXPECT_EQ(parse_request_head(endless.substr(0, 101), 100).status, Status::too_large);
}

// The path is cut out, not normalized: percent escapes, dot segments and double slashes stay. A
// question mark directly after the host ends the search, so a later slash does not start a path.
TEST(RequestPath, DropsQueryAndFragmentOnly) {
    const struct {
        const char* target;
        const char* path;
    } cases[] = {
        {"/a/b?c#d", "/a/b"},
        {"/a#b?c", "/a"},
        {"/a%2Fb/..//c", "/a%2Fb/..//c"},
        {"//x/y", "//x/y"},
        {"http://127.0.0.1:80/x/y?z", "/x/y"},
        {"http://127.0.0.1", ""},
        {"http://h?x/y", ""},
        {"*", "*"},
        {"cap/x", "cap/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_path(c.target), c.path) << c.target;
}

}  // namespace
}  // namespace lumarest
