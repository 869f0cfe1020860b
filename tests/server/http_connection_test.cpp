#include "server/http_connection.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

using Phase = HttpConnection::Phase;

// Records the heads it is asked about and answers each with `reply`.
struct RecordingResponder {
    ServerReply reply = ServerReply::json_text(200, std::make_shared<const std::string>("{\"a\": 1}"));
    std::vector<RequestHead> heads;
    HttpConnection::Responder fn = [this](const RequestHead& head) {
        heads.push_back(head);
        return reply;
    };
};

// Writes what the connection has to write in pieces of at most `piece` bytes; the bytes written.
std::string write_out(HttpConnection& connection, std::size_t piece, double now = 0) {
    std::string written;
    while (connection.phase() == Phase::replying) {
        const std::string_view rest = connection.unsent().substr(0, piece);
        EXPECT_FALSE(rest.empty()) << "replying with nothing to write";
        if (rest.empty()) break;
        written += rest;
        connection.sent(rest.size(), now);
    }
    return written;
}

// A head may come in any pieces: nothing is asked before it is whole, it is asked once, and the
// reply follows.
TEST(HttpConnection, HeadSplitAcrossReads) {
    const ServerLimits limits;
    for (const std::string request : {"GET /c/r/state?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                      "\r\nGET /c/r/state?x=1 HTTP/1.0\nHost: 127.0.0.1\n\n"}) {
        for (std::size_t split = 1; split < request.size(); ++split) {
            RecordingResponder responder;
            HttpConnection connection(responder.fn, limits, 0);
            connection.received(request.substr(0, split), 0);
            EXPECT_EQ(connection.phase(), Phase::head) << split;
            EXPECT_TRUE(responder.heads.empty()) << split;
            connection.received(request.substr(split), 0);
            ASSERT_EQ(responder.heads.size(), 1u) << split;
            EXPECT_EQ(responder.heads[0].method, "GET");
            EXPECT_EQ(responder.heads[0].target, "/c/r/state?x=1");
            EXPECT_EQ(write_out(connection, 1 << 20), reply_head(responder.reply) + "{\"a\": 1}") << split;
            EXPECT_EQ(connection.phase(), Phase::done) << split;
        }
    }
}

// Heads refused by the connection itself: the limit counts every read so far, and a bad request
// line is refused without waiting for the rest.
TEST(HttpConnection, RefusedHeads) {
    const ServerLimits limits{.max_head = 64};
    const std::string line = "GET / HTTP/1.0\r\nX: ";
    const struct {
        const char* name;
        std::vector<std::string> reads;
        int status;  // 0: asked of the responder
    } cases[] = {
        {"exactly the limit, in pieces", {line, std::string(64 - line.size() - 4, 'x'), "\r\n\r\n"}, 0},
        {"one byte over, in pieces", {line, std::string(64 - line.size() - 3, 'x'), "\r\n\r\n"}, 431},
        {"no blank line, past the limit over several reads", {line, std::string(30, 'x'), std::string(30, 'x')}, 431},
        {"a bad request line before the head ends", {"NOT HTTP\r\n"}, 400},
        {"a bad version", {"GET / HTTP/2.0\r\nContent-Length: 10\r\n\r\n"}, 400},
    };
    for (const auto& c : cases) {
        RecordingResponder responder;
        HttpConnection connection(responder.fn, limits, 0);
        for (const std::string& read : c.reads) {
            ASSERT_EQ(connection.phase(), Phase::head) << c.name;
            connection.received(read, 0);
        }
        EXPECT_EQ(responder.heads.size(), c.status == 0 ? 1u : 0u) << c.name;
        const std::string written = write_out(connection, 1 << 20);
        if (c.status != 0) {
            EXPECT_EQ(written, reply_head(ServerReply::refusal(c.status))) << c.name;
        }
        EXPECT_EQ(connection.phase(), Phase::done) << c.name << ": a refusal reads no body";
    }
}

// After the reply, a declared body is read away before closing, up to 64 KiB; the bytes that came
// with the head count, and a client that waits for "100 Continue" sends none.
TEST(HttpConnection, BodyIsReadAwayAfterTheReply) {
    const ServerLimits limits;
    const std::size_t cap = std::size_t{64} * 1024;
    const struct {
        const char* name;
        std::string head;
        std::size_t with_head;           // body bytes in the head's read
        std::vector<std::size_t> later;  // body bytes read after the reply, draining until the last
        bool drains;                     // whether the reply is followed by draining at all
    } cases[] = {
        {"GET without a body", "GET / HTTP/1.0\r\n\r\n", 0, {}, false},
        {"the whole body with the head", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", 10, {}, false},
        {"part with the head, the rest later", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", 4, {5, 1}, true},
        {"all of it later", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", 0, {3, 3, 4}, true},
        {"more than declared", "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n", 4, {100}, true},
        {"a huge body is read only up to the cap",
         "POST / HTTP/1.0\r\nContent-Length: 100000000\r\n\r\n",
         1000,
         {cap - 1001, 1},
         true},
        {"Expect: 100-continue",
         "POST / HTTP/1.1\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n",
         0,
         {},
         false},
    };
    for (const auto& c : cases) {
        RecordingResponder responder;
        HttpConnection connection(responder.fn, limits, 0);
        connection.received(c.head + std::string(c.with_head, 'b'), 0);
        ASSERT_EQ(connection.phase(), Phase::replying) << c.name;
        write_out(connection, 1 << 20);
        EXPECT_EQ(connection.phase(), c.drains ? Phase::draining : Phase::done) << c.name;
        for (std::size_t i = 0; i < c.later.size(); ++i) {
            ASSERT_EQ(connection.phase(), Phase::draining) << c.name << ", read " << i;
            connection.received(std::string(c.later[i], 'b'), 0);
        }
        EXPECT_EQ(connection.phase(), Phase::done) << c.name;
    }
}

// However the socket takes the reply, the bytes are the head and then the body; a body up to 64 KiB
// goes with the head as one piece, a larger one is written from the design's own copy.
TEST(HttpConnection, ReplyBytesInAnyPieces) {
    const ServerLimits limits;
    const std::size_t small = std::size_t{64} * 1024;
    for (const std::size_t size : {std::size_t{0}, std::size_t{2}, small, small + 1, 3 * small}) {
        const auto body = std::make_shared<const std::string>(std::string(size, 'z'));
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            RecordingResponder responder;
            responder.reply = {200, false, "image/png", size == 0 ? nullptr : body};
            HttpConnection connection(responder.fn, limits, 0);
            connection.received("GET /x HTTP/1.0\r\n\r\n", 0);
            const std::string head = reply_head(responder.reply);
            const std::string_view first = connection.unsent();
            EXPECT_EQ(first.size(), size <= small ? head.size() + size : head.size()) << size;
            EXPECT_EQ(write_out(connection, piece), head + (size == 0 ? "" : *body)) << size << " in " << piece;
            EXPECT_EQ(connection.phase(), Phase::done);
        }
        if (size <= small) continue;
        RecordingResponder responder;
        responder.reply = {200, false, "image/png", body};
        HttpConnection connection(responder.fn, limits, 0);
        connection.received("GET /x HTTP/1.0\r\n\r\n", 0);
        connection.sent(connection.unsent().size(), 0);
        EXPECT_EQ(connection.unsent().data(), body->data()) << "a large body is copied for each request";
    }
}

// The head must be whole within its limit from the accept; then each step of the reply gives the
// idle limit again, a body read away after it gives none, and nothing outlasts the lifetime.
TEST(HttpConnection, Deadlines) {
    const ServerLimits limits{.head_seconds = 2, .idle_seconds = 5, .max_lifetime_seconds = 30};
    const double accepted = 100;
    RecordingResponder responder;
    responder.reply = {200, false, "image/png", std::make_shared<const std::string>(std::string(100 * 1024, 'z'))};
    HttpConnection connection(responder.fn, limits, accepted);
    const struct {
        const char* step;
        std::function<void()> run;
        double deadline;
    } steps[] = {
        {"accepted", [] {}, 102},
        {"part of the head", [&] { connection.received("POST /x HTTP/1.0\r\n", 101.5); }, 102},
        {"the rest of the head", [&] { connection.received("Content-Length: 9\r\n\r\n", 101.9); }, 106.9},
        {"some of the reply", [&] { connection.sent(100, 104); }, 109},
        {"the reply's head", [&] { connection.sent(connection.unsent().size(), 108); }, 113},
        {"the rest of the reply", [&] { connection.sent(connection.unsent().size(), 111); }, 116},
        {"part of the body", [&] { connection.received("bbbb", 113); }, 116},
    };
    for (const auto& s : steps) {
        s.run();
        EXPECT_DOUBLE_EQ(connection.deadline(), s.deadline) << s.step;
    }
    EXPECT_EQ(connection.phase(), Phase::draining);

    const ServerLimits short_life{.head_seconds = 2, .idle_seconds = 5, .max_lifetime_seconds = 7};
    HttpConnection near_its_end(responder.fn, short_life, accepted);
    near_its_end.received("GET /x HTTP/1.0\r\n\r\n", 101);
    EXPECT_DOUBLE_EQ(near_its_end.deadline(), 106);
    near_its_end.sent(1, 104);
    EXPECT_DOUBLE_EQ(near_its_end.deadline(), 107) << "the reply's progress outlasts the lifetime";
    const ServerLimits shorter{.head_seconds = 2, .max_lifetime_seconds = 1};
    EXPECT_DOUBLE_EQ(HttpConnection(responder.fn, shorter, accepted).deadline(), 101)
        << "the head limit outlasts the lifetime";
}

TEST(HttpConnection, ResponderThatThrowsEndsTheConnectionUnanswered) {
    const HttpConnection::Responder throwing = [](const RequestHead&) -> ServerReply {
        throw std::runtime_error("no reply");
    };
    const ServerLimits limits;
    HttpConnection connection(throwing, limits, 0);
    connection.received("GET / HTTP/1.0\r\n\r\n", 0);
    EXPECT_EQ(connection.phase(), Phase::done);
    EXPECT_TRUE(connection.unsent().empty());
}

}  // namespace
}  // namespace lumarest
