#include "server/public_server.h"

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <QElapsedTimer>
#include <QTcpSocket>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/event.h"
#include "core/files.h"
#include "rules/design_files.h"
#include "rules/placeholder_states.h"
#include "support/fake_clock.h"
#include "support/raw_http_client.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "server/loopback_clients.h"
#endif

namespace lumarest {
namespace {

using testing::FakeClock;
using testing::http_get;
using testing::RawReply;
using testing::send_request;
using testing::TempDir;

// Compared as an ordered list, so a reply with an extra, missing, repeated or reordered header
// fails the test, not just one with a wrong value.
const std::vector<std::pair<std::string, std::string>> FIXED_HEADERS_AFTER_TYPE = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' https:; "
     "object-src 'none'; frame-ancestors 'none'"},
};

// Puts Content-Type in front of the shared headers, because it is the one that differs between
// replies and the comparison depends on order.
std::vector<std::pair<std::string, std::string>> fixed_headers(const std::string& type) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", type}};
    headers.insert(headers.end(), FIXED_HEADERS_AFTER_TYPE.begin(), FIXED_HEADERS_AFTER_TYPE.end());
    return headers;
}

// Replaces the content of a file that already exists, which the tests use to change a design on
// disk after it was registered.
void write_bytes(const fs::path& path, std::string_view bytes) {
    // Lets callers name a file in a folder that does not exist yet, such as assets/deep/x.png.
    fs::create_directories(path.parent_path());
    // Without binary mode a platform that translates line ends would write other bytes than the
    // map holds, and the byte-for-byte comparisons would fail.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A design folder whose core files carry `tag`; returns the file name -> content map it wrote.
std::map<std::string, std::string> write_design(const fs::path& folder, const std::string& tag,
                                                const std::map<std::string, std::string>& assets = {}) {
    // The tag goes into each core file, so two designs with different tags differ everywhere,
    // while the same tag gives identical core files. RegistrationRules uses the latter to make a
    // design that differs in one asset alone.
    std::map<std::string, std::string> files = {
        {"index.html", "<!doctype html><title>" + tag + " — табло</title>"},
        {"graphic.js", "// " + tag + "\n"},
        {"graphic.css", "/* " + tag + " */\n"},
        {"card-model.mjs", "export const tag = '" + tag + "';\n"},
    };
    // Callers name assets without their folder: "logo.svg" becomes the key "assets/logo.svg",
    // which is also the name to register and to request.
    for (const auto& [name, content] : assets) files["assets/" + name] = content;
    for (const auto& [name, content] : files) write_bytes(folder / name, content);
    return files;
}

// Turns the content map into the list that registration takes, so the registered set and the
// expected content cannot drift apart. The names come out in the map's sorted order, with
// "assets/" names before "index.html".
std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& item : files) names.push_back(item.first);
    return names;
}

// Holds each byte value once, including NUL, CR, LF and values that are not valid UTF-8, so a
// server that treated content as text or stopped at a NUL would be caught.
std::string binary_bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// A successful connect means that the system completed the handshake. The server may not have
// accepted the connection yet, so tests that depend on acceptance need a further sign, such as an
// answer to a later connection.
std::unique_ptr<QTcpSocket> connected(int port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
}

// QTcpSocket buffers what is written, and no event loop runs here to send it, so the wait is what
// pushes the bytes out.
void send_bytes(QTcpSocket& socket, const std::string& bytes) {
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    EXPECT_TRUE(socket.waitForBytesWritten(5000));
}

// What arrives until the server closes the connection; the test's limit is far above the server's.
std::string read_until_closed(QTcpSocket& socket) {
    std::string received;
    // Up to 200 waits of 50 ms make about 10 s. A wait returns early when bytes arrive, so a reply
    // in many small pieces uses up the rounds faster than that.
    for (int i = 0; i < 200 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.waitForReadyRead(50);
        received += socket.readAll().toStdString();
    }
    // The connection may already have been seen to close during an earlier call, in which case the
    // loop never runs and the reply is still sitting in the socket's buffer.
    received += socket.readAll().toStdString();
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState) << "the server did not close the connection";
    return received;
}

// Returns whatever has arrived first, which may be less than the whole reply, so callers compare
// just the beginning. Unlike read_until_closed, it leaves the connection open.
std::string read_some(QTcpSocket& socket) {
    EXPECT_TRUE(socket.waitForReadyRead(10000));
    return socket.readAll().toStdString();
}

#ifndef _WIN32
// A client with a tiny receive window that reads nothing until asked, so the server's reply of a
// large file stays in progress.
class SlowReader {
public:
    // Connects, sends the request and reads the first few bytes of the reply. A failure on the way
    // returns early with nothing received, so answered() is false; the object still exists then,
    // and its destructor closes the socket.
    SlowReader(int port, const std::string& request) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        // Set before connect, because the receive window is negotiated from the buffer size when
        // the connection is made.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const timeval limit{10, 0};
        // Bounds each recv to 10 s, here and in read_all, so a server that stops sending fails the
        // test instead of hanging it.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        if (send(fd_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return;
        // Taking at most 64 bytes proves that the reply has begun and leaves the rest of a large
        // file queued behind the small window.
        char first[64];
        const ssize_t got = recv(fd_, first, sizeof first, 0);
        if (got > 0) received_.append(first, static_cast<std::size_t>(got));
    }
    ~SlowReader() { close(fd_); }
    // The object owns its descriptor, and a copy would close the same number a second time.
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    // Looks at the first 12 characters, which the constructor's single read of up to 64 bytes is
    // large enough to hold.
    bool answered() const { return received_.starts_with("HTTP/1.0 200"); }
    // Reads to the end of the reply; its whole text.
    const std::string& read_all() {
        // Adds to the bytes the constructor already took, so the text starts at the status line.
        // The loop ends when the server closes, but also on an error or the 10 s timeout, so a
        // cut-off reply shows up as a body that is too short.
        char buffer[64 * 1024];
        ssize_t got;
        while ((got = recv(fd_, buffer, sizeof buffer, 0)) > 0) received_.append(buffer, static_cast<std::size_t>(got));
        return received_;
    }

private:
    int fd_;
    std::string received_;
};
#endif

class PublicServerTest : public ::testing::Test {
protected:
    // Writes the base design before the test body runs, but leaves the server unbuilt, so a test
    // can still add files or choose limits.
    PublicServerTest()
        : files_(write_design(dir_ / "base", "base", {{"logo.svg", "<svg/>"}, {"blob.png", binary_bytes()}})) {}

    // The limits count on the first call alone; later calls return the existing server and ignore
    // them. A test that needs its own limits, or more files in the base design, must arrange that
    // before anything calls this method.
    PublicServer& server(ServerLimits limits = {}) {
        if (!server_) server_ = std::make_unique<PublicServer>(dir_ / "base", "bundled", names_of(files_), limits);
        return *server_;
    }
    // Goes through server() and would therefore build one with the default limits if it were
    // called first. Tests with special limits call server(limits) before they use this.
    std::string base() { return "/" + server().capability() + "/bundled/"; }

    TempDir dir_;
    std::map<std::string, std::string> files_;
    // For the tests that move time; declared before the server, whose thread reads it until closed.
    FakeClock clock_;
    std::unique_ptr<PublicServer> server_;
};

TEST_F(PublicServerTest, CapabilityAndAddresses) {
    PublicServer& first = server();
    const std::string& capability = first.capability();
    ASSERT_EQ(capability.size(), 32u);
    // Finding no character outside this set means the capability can stand in a path without
    // percent-encoding.
    EXPECT_EQ(capability.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Lives at the same time as the first server on the same folder, so both hold a port at once
    // and the two numbers cannot be equal.
    PublicServer second(dir_ / "base", "bundled", names_of(files_));
    EXPECT_NE(second.capability(), capability);
    EXPECT_NE(second.port(), first.port());
    const std::string prefix = "http://127.0.0.1:" + std::to_string(first.port()) + "/" + capability + "/";
    EXPECT_EQ(first.url(), prefix + "bundled/index.html?cardsOnly=1");
    // url_for builds an address without checking that the revision exists; asking for that address
    // would still give 404.
    EXPECT_EQ(first.url_for("not-registered"), prefix + "not-registered/index.html?cardsOnly=1");
}

TEST_F(PublicServerTest, RefusalsAndLookups) {
    PublicServer& s = server();
    const std::string cap = s.capability();
    std::string wrong = cap;
    // Swaps one character for one that is sure to differ, whatever the capability happens to be,
    // so the wrong value has the right length and is one character off.
    wrong[5] = wrong[5] == 'A' ? 'B' : 'A';
    std::string cased = cap;
    // Swaps the case of each letter, to show that the capability is compared with case.
    for (char& c : cased)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    // The split is between 403 while the capability is not proven and 404 once it is. "/CAP" is
    // 403 because no slash closes the capability, "/CAP?x=/" is 403 because a slash in the query
    // does not count, and "/CAP/" is 404. After that, names are matched as written: "%69ndex.html"
    // is not decoded to "index.html", and "./" or "../" is not resolved.
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/", 403},
        {"/" + cap, 403},
        {"/" + cap + "?x=/", 403},
        {"/" + wrong + "/bundled/state", 403},
        {"/" + cased + "/bundled/state", 403},
        {"/" + cap.substr(1) + "/bundled/state", 403},
        {"//" + cap + "/bundled/state", 403},
        {"/x/" + cap + "/bundled/state", 403},
        {"/" + cap + "/", 404},
        {"/" + cap + "/bundled", 404},
        {"/" + cap + "/bundled/", 404},
        {"/" + cap + "/bundled?x", 404},
        {"/" + cap + "/other/state", 404},
        {"/" + cap + "/other/index.html", 404},
        {"/" + cap + "/bundled/missing.js", 404},
        {"/" + cap + "/bundled/Index.html", 404},
        {"/" + cap + "/bundled/%69ndex.html", 404},
        {"/" + cap + "/bundled/index%2Ehtml", 404},
        {"/" + cap + "/bundled/assets%2Flogo.svg", 404},
        {"/" + cap + "/bundled/assets/../index.html", 404},
        {"/" + cap + "/bundled/./index.html", 404},
        {"/" + cap + "/bundled//index.html", 404},
        {"/" + cap + "/bundled/assets/", 404},
        {"/" + cap + "/%62undled/state", 404},
        {"/" + cap + "/bundled/state/", 404},
        {"/" + cap + "/bundled/STATE", 404},
    };
    for (const auto& c : cases) {
        const RawReply reply = http_get(s.port(), c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        // Both refusals carry the same headers and the same "{}" body, so the status is the one
        // thing that tells them apart.
        EXPECT_EQ(reply.headers, fixed_headers("application/json")) << c.target;
        EXPECT_EQ(reply.body, "{}") << c.target;
    }
    EXPECT_FALSE(s.loaded()) << "no refused request counts as a load";
}

TEST_F(PublicServerTest, PostIsAlways405) {
    PublicServer& s = server();
    // Two targets have the right capability and two have none; equal answers show that the method
    // is judged before the path, since "/" would give 403 to a GET.
    for (const std::string& target :
         {base() + "state", base() + "index.html", std::string("/"), std::string("/nope")}) {
        for (const std::string& body : {std::string(), std::string("{\"a\":1}")}) {
            const RawReply reply = send_request(s.port(), "POST " + target +
                                                              " HTTP/1.1\r\nContent-Type: application/json\r\n"
                                                              "Content-Length: " +
                                                              std::to_string(body.size()) + "\r\n\r\n" + body);
            EXPECT_EQ(reply.status, 405) << target;
            EXPECT_EQ(reply.headers, fixed_headers("application/json"));
            EXPECT_EQ(reply.body, "{}");
        }
    }
    // A client that waits for "100 Continue" gets the refusal at once and the connection closed,
    // without the server waiting for a body that never comes.
    const RawReply waiting = send_request(s.port(),
                                          "POST " + base() +
                                              "state HTTP/1.1\r\nContent-Length: 5000\r\n"
                                              "Expect: 100-continue\r\n\r\n",
                                          3000);
    EXPECT_EQ(waiting.status, 405);
    EXPECT_FALSE(s.loaded());
}

// These requests fail before a target is looked up, and their replies have neither headers nor
// body, unlike the 403, 404 and 405 replies.
TEST_F(PublicServerTest, ServerOwnRefusalsCarryNoFixedHeaders) {
    PublicServer& s = server();
    // A well-formed request with a method the server does not handle gives 501, and a malformed
    // one gives 400. Methods are matched with case, so "get" counts as an unknown method, while
    // "G(T" is malformed because a parenthesis cannot stand in a method name. A request line
    // without a version, or with a fourth word, is malformed too.
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"PUT " + base() + "state HTTP/1.0\r\n\r\n", 501},
        {"HEAD " + base() + "index.html HTTP/1.0\r\n\r\n", 501},
        {"DELETE /x HTTP/1.1\r\n\r\n", 501},
        {"get " + base() + "state HTTP/1.0\r\n\r\n", 501},
        {"GET " + base() + "state HTTP/2.0\r\n\r\n", 400},
        {"GET " + base() + "state\r\n\r\n", 400},
        {"GET " + base() + "state HTTP/1.0 extra\r\n\r\n", 400},
        {"G(T / HTTP/1.0\r\n\r\n", 400},
        {"GET " + base() + "state HTTP/1.0\r\nno colon here\r\n\r\n", 400},
        {"\x16\x03\x01\x02\x01\x01\x01\x01\xfc\x03\x03\n\n", 400},
    };
    for (const auto& c : cases) {
        const RawReply reply = send_request(s.port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.request;
        EXPECT_TRUE(reply.headers.empty()) << c.request;
        EXPECT_EQ(reply.body, "") << c.request;
    }
    EXPECT_FALSE(s.loaded());
}

TEST_F(PublicServerTest, ServesStateWithoutLoading) {
    PublicServer& s = server();
    RawReply reply = http_get(s.port(), base() + "state");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers, fixed_headers("application/json"));
    // Before the first publish the server answers with a placeholder instead of an error. The text
    // is compared exactly, so the spaces after colons and commas are part of what is checked.
    EXPECT_EQ(reply.body, R"({"version": 0, "phase": "unknown", "stale": true, "players": []})");

    const json published = {{"gameId", "g1"}, {"version", 3}, {"players", json::array({{{"displayName", "Анна 🎲"}}})}};
    s.publish(published);
    EXPECT_EQ(*s.state(), published);
    // The query and the fragment are cut off before the name is looked up, so this still finds
    // "state".
    reply = http_get(s.port(), base() + "state?t=1#frag");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, write_json(published, JsonStyle::spaced_raw()));
    EXPECT_NE(reply.body.find("Анна 🎲"), std::string::npos) << "non-ASCII is written as it is";
    EXPECT_FALSE(s.loaded());

    // A state that cannot be written is refused and the served one stays.
    json broken = published;
    // JSON has no way to write NaN, so the failure comes from turning the state into text.
    broken["version"] = std::numeric_limits<double>::quiet_NaN();
    // The state has to be written out before the old one is replaced; otherwise the request that
    // follows would meet a broken or empty state.
    EXPECT_THROW(s.publish(broken), ValueError);
    EXPECT_EQ(http_get(s.port(), base() + "state").body, write_json(published, JsonStyle::spaced_raw()));
}

TEST_F(PublicServerTest, ServesFilesByteForByteAndSetsLoaded) {
    PublicServer& s = server();
    const RawReply page = http_get(s.port(), s.url().substr(s.url().find('/', 7)));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers, fixed_headers("text/html; charset=utf-8"));
    EXPECT_EQ(page.body, files_["index.html"]);
    EXPECT_TRUE(s.loaded());
    // The type follows from the extension and not from the content: blob.png holds the 256 byte
    // values and is no real picture, yet it is served as image/png.
    const struct {
        std::string name;
        std::string type;
    } cases[] = {
        {"graphic.js", "application/javascript"},
        {"card-model.mjs", "application/javascript"},
        {"graphic.css", "text/css"},
        {"assets/logo.svg", "image/svg+xml"},
        {"assets/blob.png", "image/png"},
    };
    for (const auto& c : cases) {
        const RawReply reply = http_get(s.port(), base() + c.name);
        EXPECT_EQ(reply.status, 200) << c.name;
        EXPECT_EQ(reply.headers, fixed_headers(c.type)) << c.name;
        EXPECT_EQ(reply.body, files_[c.name]) << c.name;
    }
    // Absolute-form targets and HTTP/1.1 requests are answered the same way, still as HTTP/1.0.
    const RawReply absolute =
        send_request(s.port(), "GET http://127.0.0.1:" + std::to_string(s.port()) + base() +
                                   "graphic.css HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(absolute.raw.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_EQ(absolute.body, files_["graphic.css"]);
}

TEST_F(PublicServerTest, FilesAreCopiesTakenAtRegistration) {
    // The server must exist before the files change below. It is built on first use, so asking for
    // it later would register the changed folder.
    PublicServer& s = server();
    write_bytes(dir_ / "base" / "graphic.js", "changed on disk");
    fs::remove(dir_ / "base" / "graphic.css");
    EXPECT_EQ(http_get(s.port(), base() + "graphic.js").body, files_["graphic.js"]);
    EXPECT_EQ(http_get(s.port(), base() + "graphic.css").body, files_["graphic.css"]);
}

TEST_F(PublicServerTest, RegistrationRules) {
    PublicServer& s = server();
    // Identical content again: accepted, returns the address.
    EXPECT_EQ(s.register_design(dir_ / "base", "bundled", names_of(files_)), s.url_for("bundled"));
    // Same revision, one byte different: refused, served content unchanged.
    write_design(dir_ / "changed", "base", {{"logo.svg", "<svg/> "}, {"blob.png", binary_bytes()}});
    try {
        s.register_design(dir_ / "changed", "bundled", names_of(files_));
        ADD_FAILURE() << "changed content was accepted";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Открытая версия оформления уже существует");
    }
    // Same revision with a different file set is different content too.
    EXPECT_THROW(s.register_design(dir_ / "base", "bundled"), RuntimeError);
    EXPECT_EQ(http_get(s.port(), base() + "assets/logo.svg").body, "<svg/>");

    // Up to eight revisions, then the restart message; nothing of the refused one is served.
    // Strings appended, not added up: mingw's GCC 12 sees a false overlap in "r" + text at -O3.
    for (int i = 2; i <= 8; ++i) {
        std::string revision = "r";
        revision.append(std::to_string(i));
        write_design(dir_ / revision, revision);
        EXPECT_EQ(s.register_design(dir_ / revision, revision), s.url_for(revision));
        std::string script = "// ";
        script.append(revision).append("\n");
        EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/" + revision + "/graphic.js").body, script);
    }
    write_design(dir_ / "r9", "r9");
    try {
        s.register_design(dir_ / "r9", "r9");
        ADD_FAILURE() << "a ninth revision was accepted";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(),
                     "Для следующего оформления перезапустите программу в паузе; скачивать её заново не нужно");
    }
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/r9/state").status, 404);
    // A registered revision may still be registered again.
    EXPECT_EQ(s.register_design(dir_ / "r8", "r8"), s.url_for("r8"));
    // The state is the same under every revision.
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/r5/state").body, http_get(s.port(), base() + "state").body);
}

TEST_F(PublicServerTest, FileSetRules) {
    PublicServer& s = server();
    // The files that the bad lists name in assets/, its subfolder and the design's root are really
    // written, so their refusal comes from the rules about names and not from a missing file.
    write_design(dir_ / "extra", "extra", {{"logo.png", "png"}});
    write_bytes(dir_ / "extra" / "notes.txt", "x");
    write_bytes(dir_ / "extra" / "assets" / "Logo.png", "x");
    write_bytes(dir_ / "extra" / "assets" / "deep" / "x.png", "x");
    const std::vector<std::string> core(CORE.begin(), CORE.end());
    // Starts from a complete core list, so each list built with it is refused because of the added
    // name alone.
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> names = core;
        names.insert(names.end(), extra.begin(), extra.end());
        return names;
    };
    // Covers a core file left out, a file outside assets, a capital letter, a subfolder, steps to
    // a parent folder, an extension that is not accepted, and the name "state", which the server
    // answers itself. assets/logo.gif is not on disk, yet it must give the same ValueError, so
    // names are checked before files are read.
    const std::vector<std::string> bad[] = {
        {"index.html", "graphic.js", "graphic.css"},
        with({"notes.txt"}),
        with({"assets/Logo.png"}),
        with({"assets/deep/x.png"}),
        with({"assets/../index.html"}),
        with({"../base/index.html"}),
        with({"assets/logo.gif"}),
        with({"state"}),
    };
    int n = 0;
    for (const auto& names : bad) {
        try {
            // Each list gets its own revision, bad0 to bad7, so a refusal cannot be the one for
            // changed content under a known revision.
            s.register_design(dir_ / "extra", "bad" + std::to_string(n++), names);
            ADD_FAILURE() << "accepted a bad file set of " << names.size();
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Недопустимый состав оформления");
        }
    }
    EXPECT_TRUE(s.register_design(dir_ / "extra", "extra", with({"assets/logo.png"})));
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/extra/assets/logo.png").body, "png");
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/extra/notes.txt").status, 404);
    // A listed file that is missing fails with the file system's error and registers nothing.
    EXPECT_THROW(s.register_design(dir_ / "extra", "missing", with({"assets/none.png"})), fs::filesystem_error);
    // The state is answered under each registered revision, so 404 here shows that the failed
    // attempt left no revision behind.
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/missing/state").status, 404);
}

TEST_F(PublicServerTest, SizeLimitCountsEveryFile) {
    PublicServer& s = server();
    // Writes the core files and adds up their sizes on disk. With the tag "big" they are 48 bytes
    // of HTML (the dash takes 3 bytes and each Cyrillic letter 2), 7 of script, 10 of styles and
    // 26 of module, 91 in all.
    const std::size_t core_size = [&] {
        std::size_t total = 0;
        write_design(dir_ / "big", "big");
        for (std::string_view name : CORE) total += fs::file_size(dir_ / "big" / std::string(name));
        return total;
    }();
    const std::vector<std::string> names = {"index.html", "graphic.js", "graphic.css", "card-model.mjs",
                                            "assets/big.jpg"};
    // The picture fills what the core files leave, so the total is exactly MAX_EXPANDED, which is
    // still accepted. A limit applied to each file by itself would not notice the extra byte added
    // further down.
    write_bytes(dir_ / "big" / "assets" / "big.jpg", std::string(MAX_EXPANDED - core_size, 'j'));
    EXPECT_TRUE(s.register_design(dir_ / "big", "exact", names));
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/exact/assets/big.jpg").body.size(), MAX_EXPANDED - core_size);
    write_bytes(dir_ / "big" / "assets" / "big.jpg", std::string(MAX_EXPANDED - core_size + 1, 'j'));
    try {
        s.register_design(dir_ / "big", "over", names);
        ADD_FAILURE() << "one byte over the limit was accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Оформление слишком большое");
    }
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/over/state").status, 404);
}

TEST_F(PublicServerTest, ConstructorFailsOnABadDesign) {
    write_design(dir_ / "partial", "partial");
    fs::remove(dir_ / "partial" / "graphic.css");
    // The default list includes graphic.css, which was just removed, so the name check passes and
    // reading fails.
    EXPECT_THROW(PublicServer(dir_ / "partial"), fs::filesystem_error);
    // Here the list itself is incomplete, and that is reported as a bad file set before the
    // missing file can matter.
    EXPECT_THROW(PublicServer(dir_ / "partial", "bundled", std::vector<std::string>{"index.html"}), ValueError);
}

TEST_F(PublicServerTest, ActivateAndActivateBeforeLoad) {
    PublicServer& s = server();
    write_design(dir_ / "next", "next");
    write_design(dir_ / "third", "third");
    s.register_design(dir_ / "next", "next");
    s.register_design(dir_ / "third", "third");

    try {
        s.activate("unknown");
        ADD_FAILURE() << "activated an unregistered revision";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(), "Оформление не подготовлено");
    }
    // A refused activation must leave the earlier choice in place, because url() is the address
    // given out for the page.
    EXPECT_EQ(s.url(), s.url_for("bundled"));

    // A failing commit leaves the active revision as it was.
    EXPECT_THROW(s.activate_before_load("next", [] { throw RuntimeError("disk full"); }), RuntimeError);
    EXPECT_EQ(s.url(), s.url_for("bundled"));

    // Counts the calls of commit, to tell "called once" from "called again" and "not called at
    // all".
    int commits = 0;
    EXPECT_TRUE(s.activate_before_load("next", [&] {
        ++commits;
        // If commit ran while the server held a lock that these methods also take, the test would
        // hang here.
        EXPECT_EQ(s.url_for("x").size(), s.url_for("y").size());  // the server stays usable inside commit
        EXPECT_EQ(*s.state(), start_placeholder_state());
    }));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(s.url(), s.url_for("next"));

    // Serving state does not count as a load; serving a file does.
    http_get(s.port(), "/" + s.capability() + "/next/state");
    // The state was requested just before under the new revision; had that counted as a load, the
    // later switch to "third" would be refused for the wrong reason.
    EXPECT_FALSE(s.loaded());
    EXPECT_EQ(http_get(s.port(), "/" + s.capability() + "/next/index.html").body,
              "<!doctype html><title>next — табло</title>");
    EXPECT_TRUE(s.loaded());
    // Once a file has been served, the call returns false and leaves commit uncalled, so nothing
    // the callback would save can disagree with the revision in use.
    EXPECT_FALSE(s.activate_before_load("third", [&] { ++commits; }));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(s.url(), s.url_for("next"));
    // Plain activate has no such condition and switches even after a load.
    s.activate("third");
    EXPECT_EQ(s.url(), s.url_for("third"));
    // A page open on an older revision still gets its files and the state.
    EXPECT_EQ(http_get(s.port(), base() + "graphic.js").status, 200);
}

// A commit that writes to a slow disk holds no request up: the state and the files are answered
// while it runs, and the switch follows it.
TEST_F(PublicServerTest, RequestsAreAnsweredWhileACommitRuns) {
    PublicServer& s = server();
    write_design(dir_ / "next", "next");
    s.register_design(dir_ / "next", "next");
    Event entered, finish;
    bool switched = false;
    std::thread switching([&] {
        switched = s.activate_before_load("next", [&] {
            entered.set();
            finish.wait(std::chrono::seconds(30));
        });
    });
    ASSERT_TRUE(entered.wait(std::chrono::seconds(10)));
    const std::string at = "/" + s.capability() + "/";
    EXPECT_EQ(http_get(s.port(), at + "next/state").status, 200);
    EXPECT_EQ(http_get(s.port(), at + "next/graphic.js").status, 200);
    EXPECT_EQ(s.url(), s.url_for("bundled")) << "switched before the commit ended";
    finish.set();
    switching.join();
    EXPECT_TRUE(switched);
    EXPECT_EQ(s.url(), s.url_for("next"));
}

TEST_F(PublicServerTest, ThousandRapidRequests) {
    // The server must be built before the threads start, because base() would otherwise try to
    // create it from several threads at once.
    PublicServer& s = server();
    s.publish({{"gameId", "g"}, {"players", json::array()}});
    // The threads count failures here instead of asserting, and the one assertion runs in the test
    // thread after they have been joined.
    std::atomic<int> failures = 0;
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&, t] {
            // Eight threads with 125 requests each make the thousand.
            for (int i = 0; i < 125; ++i) {
                // Adding the thread number shifts the alternation, so neighbouring threads are out
                // of step: at i = 0 thread 0 asks for the page and thread 1 for the state.
                const bool page = (i + t) % 2 == 0;
                const RawReply reply = http_get(s.port(), base() + (page ? "index.html" : "state"));
                if (reply.status != 200 ||
                    reply.body != (page ? files_["index.html"] : R"({"gameId": "g", "players": []})"))
                    ++failures;
            }
        });
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(PublicServerTest, PublishedStatesAreWholeSnapshots) {
    PublicServer& s = server();
    // Repeats the version in the list, so a mixture of two states is visible: version 5 must come
    // with [5, 5, 5], and [5, 6, 6] would fail.
    const auto published = [](int i) { return json{{"version", i}, {"players", json::array({i, i, i})}}; };
    // Published before the first read, so that no read can meet the placeholder.
    s.publish(published(-1));
    std::atomic<bool> done = false;
    // Publishes without a pause, so that the reads below run into as many replacements as
    // possible.
    std::thread writer([&] {
        for (int i = 0; !done; ++i) s.publish(published(i));
    });
    for (int i = 0; i < 200; ++i) {
        const json served = parse_json(http_get(s.port(), base() + "state").body);
        ASSERT_TRUE(served.contains("version")) << served.dump();
        EXPECT_EQ(served, published(served["version"].get<int>()));
        // Kept in one variable, because two calls of state() could return two different versions
        // and the comparison would fail without a fault in either.
        const auto snapshot = s.state();
        EXPECT_EQ(*snapshot, published((*snapshot)["version"].get<int>()));
    }
    // The writer's loop ends on this flag alone, so it has to be set before the join.
    done = true;
    writer.join();
}

TEST_F(PublicServerTest, HeadLimit) {
    PublicServer& s = server();
    const std::string start = "GET " + base() + "state HTTP/1.0\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // The blank line that ends the head counts towards the limit. With a 32-character capability,
    // start is 69 bytes and end is 4, so 8119 bytes of padding give 8192, the largest head
    // accepted; one more gives 8193 and a 431.
    const std::string exact = start + std::string(8192 - start.size() - end.size(), 'p') + end;
    ASSERT_EQ(exact.size(), 8192u);
    EXPECT_EQ(send_request(s.port(), exact).status, 200);
    const std::string over = start + std::string(8193 - start.size() - end.size(), 'p') + end;
    const RawReply refused = send_request(s.port(), over);
    EXPECT_EQ(refused.status, 431);
    EXPECT_TRUE(refused.headers.empty());
    // A head that never ends is refused once it passes the limit.
    EXPECT_EQ(send_request(s.port(), start + std::string(20000, 'p')).status, 431);
}

TEST_F(PublicServerTest, IdleClientsAreDropped) {
    // Both limits are shortened, since the cases below run into different ones: the first two stop
    // before the head is whole, and the third has a whole head and waits for its body.
    PublicServer& s = server({.head_seconds = 0.3, .idle_seconds = 0.3});
    for (const std::string& sent : {std::string(), std::string("GET " + base() + "state HTTP/1.0\r\nHost:"),
                                    std::string("POST " + base() + "state HTTP/1.0\r\nContent-Length: 10\r\n\r\n{")}) {
        QTcpSocket idle;
        idle.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
        ASSERT_TRUE(idle.waitForConnected(5000));
        idle.write(sent.data(), static_cast<qint64>(sent.size()));
        // The result is not checked because the first case sends nothing, and then there is
        // nothing to wait for and the call returns false.
        idle.waitForBytesWritten(1000);
        // The server closes it; the test's own limit is far above the server's.
        for (int i = 0; i < 200 && idle.state() == QAbstractSocket::ConnectedState; ++i) idle.waitForReadyRead(50);
        EXPECT_EQ(idle.state(), QAbstractSocket::UnconnectedState) << sent;
        const std::string answer = idle.readAll().toStdString();
        // A POST whose body never completes is still answered before it is dropped.
        if (sent.starts_with("POST"))
            EXPECT_TRUE(answer.starts_with("HTTP/1.0 405")) << answer;
        else
            EXPECT_EQ(answer, "");
    }
    // Dropping the idle clients must not disturb the server for the next one.
    EXPECT_EQ(http_get(s.port(), base() + "state").status, 200);
}

// A body that trickles in after the reply earns no time: the client is dropped at the idle limit,
// so local programs cannot hold the server's places by sending a byte now and then.
TEST_F(PublicServerTest, TricklingBodyAfterTheReplyIsDropped) {
    PublicServer& s = server({.idle_seconds = 0.3});
    QTcpSocket trickle;
    trickle.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
    ASSERT_TRUE(trickle.waitForConnected(5000));
    // The loop sends at most 200 of the 65536 promised bytes, so the body cannot become complete
    // and the close has to come from the limit.
    const std::string head = "POST / HTTP/1.0\r\nContent-Length: 65536\r\n\r\n";
    trickle.write(head.data(), static_cast<qint64>(head.size()));
    // One byte every 50 ms would have kept it alive for ever; the test's own limit is 10 s.
    for (int i = 0; i < 200 && trickle.state() == QAbstractSocket::ConnectedState; ++i) {
        trickle.write("x", 1);
        trickle.waitForBytesWritten(1000);
        // Sets the pace of about one byte per 50 ms and also lets the socket notice that the
        // server has closed.
        trickle.waitForReadyRead(50);
    }
    EXPECT_EQ(trickle.state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(trickle.readAll().startsWith("HTTP/1.0 405"));
}

// The head counts from the accept: bytes that trickle in earn no time, and a head that is whole
// before the limit is answered by the usual rules.
TEST_F(PublicServerTest, HeadMustBeWholeWithinTheLimitFromTheAccept) {
    PublicServer& s = server({.idle_seconds = 30, .clock = clock_.fn()});
    const std::string request = "GET " + base() + "state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string part = request.substr(0, request.size() - 2);
    auto trickler = connected(s.port());
    auto finisher = connected(s.port());
    send_bytes(*trickler, part.substr(0, 5));
    send_bytes(*finisher, part);
    // Accepted in order: once a later connection is answered, both are accepted.
    ASSERT_EQ(http_get(s.port(), base() + "state").status, 200);

    clock_.advance(HEAD_SECONDS - 0.1);
    for (std::size_t i = 5; i < part.size(); ++i) send_bytes(*trickler, part.substr(i, 1));
    send_bytes(*finisher, "\r\n");
    EXPECT_EQ(read_until_closed(*finisher).substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_EQ(trickler->state(), QAbstractSocket::ConnectedState);

    clock_.advance(0.2);
    send_bytes(*trickler, "x");
    EXPECT_EQ(read_until_closed(*trickler), "") << "a late head gets no answer";
    EXPECT_EQ(trickler->state(), QAbstractSocket::UnconnectedState);
}

// With every place taken, a new client takes the place of the oldest that has not sent a whole
// head, or else of the oldest whose reply is out and whose body is only read away.
TEST_F(PublicServerTest, FullServerDropsTheOldestClientWithoutAHead) {
    // Two places and long limits, so a connection that closes during this test closes to make room
    // and not because its time ran out.
    PublicServer& s = server({.head_seconds = 30, .idle_seconds = 30, .max_connections = 2});
    // Promises 100 bytes and sends none. The client gets its 405 and then stays connected while
    // the server waits to read the body away.
    const std::string post = "POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\n";
    auto drained = connected(s.port());
    send_bytes(*drained, post);
    // Waiting for the reply makes sure this client has reached that stage before the next ones
    // connect.
    EXPECT_EQ(read_some(*drained).substr(0, 12), "HTTP/1.0 405");
    auto silent = connected(s.port());

    auto partial = connected(s.port());
    send_bytes(*partial, "GET " + base());
    // Both places were taken by drained and silent. Silent goes although drained is older, because
    // a client without a whole head is chosen first.
    EXPECT_EQ(read_until_closed(*silent), "");
    EXPECT_EQ(drained->state(), QAbstractSocket::ConnectedState);

    // This request needs a place as well and takes it from partial, whose head was begun but not
    // finished. When it has been answered, its place is free again for the next client.
    EXPECT_EQ(http_get(s.port(), base() + "state").status, 200);
    EXPECT_EQ(read_until_closed(*partial), "");
    EXPECT_EQ(drained->state(), QAbstractSocket::ConnectedState);

    auto later = connected(s.port());
    send_bytes(*later, post);
    EXPECT_EQ(read_some(*later).substr(0, 12), "HTTP/1.0 405");
    // Now both places belong to clients whose replies are out, so the older of the two, drained,
    // has to go and later stays.
    EXPECT_EQ(http_get(s.port(), base() + "index.html").status, 200);
    // The text is of no interest; the helper itself checks that the connection was closed.
    read_until_closed(*drained);
    EXPECT_EQ(later->state(), QAbstractSocket::ConnectedState);
}

// A connection just started keeps its place for a moment even without a head, so that clients who
// connect together do not drop each other before their requests arrive.
TEST_F(PublicServerTest, JustStartedClientsAreNotDroppedAtOnce) {
    PublicServer& s = server({.head_seconds = 30, .idle_seconds = 30, .max_connections = 2, .clock = clock_.fn()});
    auto older = connected(s.port());
    auto younger = connected(s.port());
    auto newcomer = connected(s.port());
    send_bytes(*newcomer, "GET " + base() + "state HTTP/1.0\r\n\r\n");
    EXPECT_FALSE(newcomer->waitForReadyRead(300)) << "a place was taken from a connection just started";
    clock_.advance(HEAD_GRACE_SECONDS);
    EXPECT_EQ(testing::parse_reply(read_until_closed(*newcomer)).status, 200);
    EXPECT_EQ(read_until_closed(*older), "");
    EXPECT_EQ(younger->state(), QAbstractSocket::ConnectedState);
}

#ifndef _WIN32  // on POSIX sockets
// Connections whose reply is still being written never make room: further clients wait unread
// until one of them ends, and every reply arrives whole.
TEST_F(PublicServerTest, ClientsBeingAnsweredAreNeverDropped) {
    files_["assets/large.jpg"] = std::string(6 * 1024 * 1024, 'L');
    write_bytes(dir_ / "base" / "assets" / "large.jpg", files_["assets/large.jpg"]);
    PublicServer& s = server({.head_seconds = 30, .idle_seconds = 30, .max_connections = 2});
    const std::string large = "GET " + base() + "assets/large.jpg HTTP/1.0\r\n\r\n";
    SlowReader first(s.port(), large);
    SlowReader second(s.port(), large);
    ASSERT_TRUE(first.answered() && second.answered());

    auto waiting = connected(s.port());
    send_bytes(*waiting, "GET " + base() + "state HTTP/1.0\r\n\r\n");
    EXPECT_FALSE(waiting->waitForReadyRead(300)) << "a place was made from a connection being answered";
    EXPECT_EQ(testing::parse_reply(first.read_all()).body, files_["assets/large.jpg"]);
    EXPECT_EQ(testing::parse_reply(read_until_closed(*waiting)).status, 200);
    EXPECT_EQ(testing::parse_reply(second.read_all()).body, files_["assets/large.jpg"]);
}

// Local programs that hold connections by trickling heads, reconnecting whenever they are dropped,
// keep neither the page nor its state from being answered.
TEST_F(PublicServerTest, TricklingClientsCannotKeepThePageOut) {
    PublicServer& s = server();
    testing::LoopbackClients tricklers({.port = s.port(), .count = 400, .trickle = std::chrono::milliseconds(100)});
    // The measurement starts when each of the 400 clients has been connected once, so the requests
    // below meet a crowded server from the start.
    ASSERT_TRUE(tricklers.wait_until_connected(std::chrono::seconds(30)));
    // Longer than the head limit, so that dropped tricklers are back while requests are made.
    QElapsedTimer running;
    running.start();
    qint64 slowest = 0;
    int requests = 0;
    // HEAD_SECONDS * 2000 is twice the head limit in milliseconds: 1000 converts the unit and the
    // factor 2 covers two rounds of dropped heads.
    while (running.elapsed() < static_cast<qint64>(HEAD_SECONDS * 2000)) {
        for (const std::string name : {"index.html?cardsOnly=1", "state"}) {
            QElapsedTimer timer;
            timer.start();
            // Each request opens a new connection, so it has to win a place among the tricklers
            // again, and the timer includes that wait.
            const RawReply reply = send_request(s.port(), "GET " + base() + name + " HTTP/1.0\r\n\r\n", 20000);
            slowest = std::max(slowest, timer.elapsed());
            EXPECT_EQ(reply.status, 200) << name;
            ++requests;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The page gives up after 2 s; the bound leaves room for a slow machine, the benchmark has the figure.
    EXPECT_LT(slowest, 1000) << "the slowest of " << requests << " requests, in ms";
    int ended = 0;
    // finish() stops the clients before it hands out the figures, so they no longer change while
    // they are added up.
    for (const auto& client : tricklers.finish()) {
        EXPECT_EQ(client.replies, 0) << "a trickled head was answered";
        ended += client.ended;
    }
    // An average of one ended connection per client; without it the requests above might have been
    // fast merely because places were free.
    EXPECT_GE(ended, 400) << "the server ended trickling connections";
}
#endif

TEST_F(PublicServerTest, ClientLeavingMidReplyChangesNothing) {
    files_["assets/large.jpg"] = std::string(6 * 1024 * 1024, 'L');
    write_bytes(dir_ / "base" / "assets" / "large.jpg", files_["assets/large.jpg"]);
    PublicServer& s = server();
    for (int i = 0; i < 5; ++i) {
        QTcpSocket client;
        // With so small a buffer the client stops taking data early, so most of the 6 MB is still
        // on the server's side when the client leaves.
        client.setReadBufferSize(1024);
        client.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
        ASSERT_TRUE(client.waitForConnected(5000));
        const std::string request = "GET " + base() + "assets/large.jpg HTTP/1.0\r\n\r\n";
        client.write(request.data(), static_cast<qint64>(request.size()));
        // Makes sure the reply has started; leaving earlier would test a client that goes away
        // before it is answered.
        ASSERT_TRUE(client.waitForReadyRead(5000));
        // Drops the connection at once, without reading what is left.
        client.abort();
    }
    const RawReply whole = http_get(s.port(), base() + "assets/large.jpg");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), files_["assets/large.jpg"].size());
    EXPECT_EQ(http_get(s.port(), base() + "state").status, 200);
}

TEST_F(PublicServerTest, CloseStopsServing) {
    PublicServer& s = server();
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
    ASSERT_TRUE(idle.waitForConnected(5000));
    s.close();
    // Closing a second time must be harmless, since a server may be closed by hand and again when
    // it is destroyed.
    s.close();
    for (int i = 0; i < 100 && idle.state() == QAbstractSocket::ConnectedState; ++i) idle.waitForReadyRead(50);
    // close() also ends connections that were accepted or waiting before it, not just the
    // listener.
    EXPECT_EQ(idle.state(), QAbstractSocket::UnconnectedState);
    QTcpSocket refused;
    refused.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(s.port()));
    EXPECT_FALSE(refused.waitForConnected(2000));
    // The methods still work on a closed server.
    s.publish({{"version", 1}});
    // Publishing and reading the state need no listener, so callers need not check whether the
    // server is still open.
    EXPECT_EQ((*s.state())["version"], 1);
}

}  // namespace
}  // namespace lumarest
