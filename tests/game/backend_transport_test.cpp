// BackendTransport over real sockets: a local TLS server of the test CA with scripted misbehaviour,
// a small recording proxy and Debian's tinyproxy.
#include "game/backend_transport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <QNetworkProxy>

#include <gtest/gtest.h>

#include "core/ascii.h"
#include "core/errors.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/fake_credential_backend.h"
#include "support/recording_proxy.h"
#include "support/small_stack.h"
#include "support/test_http_server.h"
#include "support/tinyproxy_process.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::fails_with;
using testing::FakeCredentialBackend;
using testing::RecordedRequest;
using testing::TestHttpServer;
using testing::TestReply;

constexpr const char* ACCOUNT = "graphics-only-device";
constexpr const char* TARGET = "Ravelto Broadcast/device/graphics-only-device";

// The transport's clock, moved only by the test. A waiting request reads it on every tick of its
// loop, so counting reads tells when the request has seen a time.
class TestClock {
public:
    double now() const {
        ++reads_;
        return now_.load();
    }
    void set(double seconds) { now_.store(seconds); }
    void jump(double seconds) { now_.store(now_.load() + seconds); }
    MonotonicClock fn() {
        return [this] { return now(); };
    }
    // Waits until the clock has been read `count` more times; false after 20 s.
    bool read_again(int count) const {
        const int target = reads_.load() + count;
        return eventually([&] { return reads_.load() >= target; }, 20s);
    }

private:
    std::atomic<double> now_{1000.0};
    mutable std::atomic<int> reads_{0};
};

// Holds a server's answer until the test opens it (at the latest after 20 s, or when destroyed).
class Gate {
public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait_for(lock, 20s, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Sets proxy variables for one test and puts the previous ones back.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> variables) {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY",
                                 "all_proxy", "ALL_PROXY"}) {
            saved_.emplace_back(name, qgetenv(name), qEnvironmentVariableIsSet(name));
            qunsetenv(name);
        }
        for (const auto& [name, value] : variables) qputenv(name, QByteArray::fromStdString(value));
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value, set] : saved_) {
            if (set)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

private:
    std::vector<std::tuple<const char*, QByteArray, bool>> saved_;
};

// The outcome of one request: its value or its error.
struct Outcome {
    json value;
    std::exception_ptr error;

    template <typename E>
    ::testing::AssertionResult failed_with(const std::string& code) const {
        return fails_with<E>(
            [this] {
                if (error) std::rethrow_exception(error);
            },
            code);
    }
};

Outcome run(const std::function<json()>& request) {
    Outcome outcome;
    try {
        outcome.value = request();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

// The request on a worker thread, as the graphics session makes it.
std::future<Outcome> run_in_background(const std::function<json()>& request) {
    return std::async(std::launch::async, [request] { return run(request); });
}

QNetworkProxy direct(const QUrl&) {
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

class BackendTransportTest : public ::testing::Test {
protected:
    BackendTransportTest() { backend->put(TARGET, "token-1"); }

    BackendTransportOptions options(ProxyResolver proxy = direct) {
        BackendTransportOptions result;
        result.tls = testing::test_ca_client_configuration();
        result.credentials = CredentialStore(backend);
        result.clock = clock.fn();
        // Only the test's clock ends a request in time; real time only bounds a broken test.
        result.backstop_seconds = 60;
        result.proxy = std::move(proxy);
        return result;
    }
    std::unique_ptr<BackendTransport> make(const std::string& url, ProxyResolver proxy = direct) {
        auto transport = std::make_unique<BackendTransport>(url, ACCOUNT, options(std::move(proxy)));
        transport->load_stored_token();
        return transport;
    }
    std::unique_ptr<BackendTransport> make() { return make(server.origin()); }

    std::shared_ptr<FakeCredentialBackend> backend = std::make_shared<FakeCredentialBackend>();
    // Starts a request on a worker thread once `ready` confirms it is on its way, moves the clock to
    // just before its deadline, checks that it still waits, then moves it to the deadline.
    Outcome expires_at_the_deadline(BackendTransport& transport, const std::function<bool()>& ready) {
        const double start = clock.now();
        auto waiting = run_in_background([&] { return transport.request("/v1/state"); });
        EXPECT_TRUE(ready());
        clock.set(start + BackendTransport::TIMEOUT - 0.1);
        EXPECT_TRUE(clock.read_again(3));
        EXPECT_NE(waiting.wait_for(100ms), std::future_status::ready) << "ended before its deadline";
        clock.set(start + BackendTransport::TIMEOUT);
        EXPECT_EQ(waiting.wait_for(20s), std::future_status::ready) << "still waiting after its deadline";
        return waiting.get();
    }

    TestClock clock;
    TestHttpServer server;
};

TEST_F(BackendTransportTest, OriginChecksInOrder) {
    struct Case {
        std::string url;
        const char* error;  // null: accepted
        std::string kept;   // the url() of an accepted origin
    };
    const Case cases[] = {
        {"https://api.example.ru", nullptr, "https://api.example.ru"},
        {"https://api.example.ru///", nullptr, "https://api.example.ru"},
        {"https://api.example.ru:8443/base/", nullptr, "https://api.example.ru:8443/base"},
        {"http://localhost:8080", nullptr, "http://localhost:8080"},
        {"http://LOCALHOST:1/", nullptr, "http://LOCALHOST:1"},
        {"http://127.0.0.1", nullptr, "http://127.0.0.1"},
        {"http://[::1]:5", nullptr, "http://[::1]:5"},
        {"ftp://api.example.ru", "invalid_backend_origin", ""},
        {"api.example.ru", "invalid_backend_origin", ""},
        {"https://", "invalid_backend_origin", ""},
        {"https://user@api.example.ru", "invalid_backend_origin", ""},
        {"https://user:secret@api.example.ru", "invalid_backend_origin", ""},
        {"https://api.example.ru/?club=1", "invalid_backend_origin", ""},
        {"https://api.example.ru#top", "invalid_backend_origin", ""},
        {"https://api.example.ru:99999", "invalid_backend_origin", ""},
        {"http://api.example.ru", "https_backend_required", ""},
        {"http://127.0.0.2:8080", "https_backend_required", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.error)
            EXPECT_TRUE(fails_with<ValueError>([&] { make(c.url); }, c.error));
        else
            EXPECT_EQ(make(c.url)->url(), c.kept);
    }

    QSslConfiguration unverified = testing::test_ca_client_configuration();
    for (const auto mode : {QSslSocket::VerifyNone, QSslSocket::QueryPeer}) {
        unverified.setPeerVerifyMode(mode);
        auto with_tls = [&](const std::string& url) {
            BackendTransportOptions o = options();
            o.tls = unverified;
            BackendTransport(url, ACCOUNT, std::move(o));
        };
        EXPECT_TRUE(fails_with<ValueError>([&] { with_tls("https://api.example.ru"); }, "verified_tls_required"));
        EXPECT_TRUE(fails_with<ValueError>([&] { with_tls("http://api.example.ru"); }, "https_backend_required"));
        EXPECT_TRUE(fails_with<ValueError>([&] { with_tls("ftp://api.example.ru"); }, "invalid_backend_origin"));
    }
}

TEST_F(BackendTransportTest, TokenComesFromTheStoreAndIsWrittenInMemoryOnly) {
    auto transport = make();
    EXPECT_EQ(transport->token(), "token-1");
    transport->set_token("token-2");
    EXPECT_EQ(transport->token(), "token-2");
    transport->set_token(std::nullopt);
    EXPECT_EQ(transport->token(), std::nullopt);
    EXPECT_EQ(backend->item(TARGET), "token-1");
    EXPECT_EQ(backend->writes() + backend->removes(), 0);

    backend->fail_reads(1783);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { make(); }, "credential_read_failed"));
}

// Building asks the store nothing (it may wait a minute for an unlock prompt); the load, on the
// worker, leaves alone a token set meanwhile and a closed transport.
TEST_F(BackendTransportTest, TheStoredTokenIsReadByTheLoadNotByTheConstructor) {
    const auto fresh = [&] { return std::make_unique<BackendTransport>(server.origin(), ACCOUNT, options()); };
    auto transport = fresh();
    EXPECT_EQ(backend->reads(), 0);
    EXPECT_EQ(transport->token(), std::nullopt);
    transport->load_stored_token();
    EXPECT_EQ(transport->token(), "token-1");

    transport = fresh();
    transport->set_token(std::nullopt);
    transport->load_stored_token();
    EXPECT_EQ(transport->token(), std::nullopt) << "the token set before the load stays";

    transport = fresh();
    transport->close();
    transport->load_stored_token();
    EXPECT_EQ(transport->token(), std::nullopt);

    BackendTransportOptions unsupported = options();
    unsupported.credentials = CredentialStore(nullptr);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { BackendTransport(server.origin(), ACCOUNT, std::move(unsupported)); },
                                         "unsupported_credential_platform"));
}

TEST_F(BackendTransportTest, PathsThatLeaveTheOriginAreRefusedBeforeAnythingIsSent) {
    auto transport = make();
    for (const char* path : {"", "v1/state", "//evil.example/v1", "/v1\\state", "/v1/state#part", "/v1/st ate",
                             "/v1/state\r\nX-Injected: 1", "/v1/состояние"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(fails_with<ValueError>([&] { transport->request(path); }, "invalid_backend_path"));
    }
    EXPECT_EQ(server.accepted_connections(), 0);

    EXPECT_EQ(transport->request("/v1/state?club=7&x=%2F"), json({{"ok", true}}));
    auto based = make(server.origin() + "/base/");
    based->request("/v1/state");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/state?club=7&x=%2F");
    EXPECT_EQ(requests[1].target, "/base/v1/state");
}

TEST_F(BackendTransportTest, RequestsCarryJsonAndTheTokenOnlyWhenAuthenticated) {
    auto transport = make();
    server.set_handler(
        [](const RecordedRequest&) { return testing::json_reply(200, R"({"answer": "да", "n": [1, 2.5]})"); });

    const json answer = transport->request("/v1/broadcast/state");
    EXPECT_EQ(answer, json({{"answer", "да"}, {"n", {1, 2.5}}}));
    transport->request("/v1/broadcast/pairings", json({{"name", "Жора"}, {"n", 1}}), false);
    transport->request("/v1/broadcast/pairings", json(nullptr), false);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer token-1");
    EXPECT_TRUE(requests[0].body.isEmpty());
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].headers.get("Authorization"), std::nullopt);
    EXPECT_EQ(requests[1].body, R"({"name": "\u0416\u043e\u0440\u0430", "n": 1})");
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].headers.get("Authorization"), std::nullopt);
}

TEST_F(BackendTransportTest, WithoutAUsableTokenNothingIsSent) {
    auto transport = make();
    transport->set_token(std::nullopt);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { transport->request("/v1/state"); }, "device_not_paired"));
    // A line break would end the header and smuggle in one of its own.
    transport->set_token("token\r\nX-Injected: 1");
    EXPECT_TRUE(fails_with<ValueError>([&] { transport->request("/v1/state"); }, "invalid_header_value"));
    EXPECT_EQ(server.accepted_connections(), 0);
    // Pairing needs no token.
    EXPECT_EQ(transport->request("/v1/broadcast/pairings", json::object(), false), json({{"ok", true}}));
}

TEST_F(BackendTransportTest, NonSuccessAnswersAreStatusErrorsWithHeadersAndNoRedirectIsFollowed) {
    auto transport = make();
    struct Case {
        int status;
        testing::HeaderList headers;
        const char* header;
        const char* value;
    };
    const Case cases[] = {
        {302, {{"Location", QByteArray::fromStdString(server.origin() + "/elsewhere")}}, "Location", nullptr},
        {503, {{"Retry-After", "7"}}, "Retry-After", "7"},
        {401, {{"WWW-Authenticate", "Bearer"}}, "WWW-Authenticate", "Bearer"},
        {404, {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::size_t before = server.requests().size();
        server.set_handler(
            [&](const RecordedRequest&) { return testing::json_reply(c.status, R"({"error": "x"})", c.headers); });
        try {
            transport->request("/v1/state");
            ADD_FAILURE() << "no error";
        } catch (const HttpStatusError& error) {
            EXPECT_STREQ(error.what(), "backend_http_error");
            EXPECT_EQ(error.code, c.status);
            if (c.header) {
                EXPECT_TRUE(error.headers.get(c.header).has_value());
            }
            if (c.value) {
                EXPECT_EQ(error.headers.get(c.header), c.value);
            }
        }
        EXPECT_EQ(server.requests().size(), before + 1);  // the redirect was not followed
    }
}

TEST_F(BackendTransportTest, BodyLimitAtExactlyOneMebibyte) {
    auto transport = make();
    const auto body_of = [](qint64 size) { return "\"" + QByteArray(size - 2, 'a') + "\""; };
    struct Case {
        qint64 size;
        bool announced;
        bool accepted;
    };
    for (const Case c :
         {Case{BackendTransport::MAX_RESPONSE, true, true}, Case{BackendTransport::MAX_RESPONSE + 1, true, false},
          Case{BackendTransport::MAX_RESPONSE, false, true}, Case{BackendTransport::MAX_RESPONSE + 1, false, false}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.announced ? " announced" : " read to the close"));
        server.set_handler([&](const RecordedRequest&) {
            TestReply reply{testing::http_answer(
                200, body_of(c.size),
                c.announced ? testing::HeaderList{} : testing::HeaderList{{"Connection", "close"}}, c.announced)};
            reply.close = !c.announced;
            return reply;
        });
        const Outcome outcome = run([&] { return transport->request("/v1/state"); });
        if (c.accepted)
            EXPECT_EQ(outcome.value.get<std::string>().size(), std::size_t(c.size - 2));
        else
            EXPECT_TRUE(outcome.failed_with<ValueError>("backend_response_too_large"));
    }
}

TEST_F(BackendTransportTest, BodiesOfEveryFramingAndTheirFaults) {
    auto transport = make();
    const QByteArray big = "[\"" + QByteArray(200000, '7') + "\"]";
    struct Case {
        const char* name;
        TestReply reply;
        const char* connection_error;  // null: the value is big's
    };
    TestReply close_delimited{testing::http_answer(200, big, {{"Connection", "close"}}, false)};
    close_delimited.close = true;
    TestReply chunked{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(big.size(), 16) +
                      "\r\n" + big + "\r\n0\r\n\r\n"};
    TestReply short_body{testing::http_answer(200, big).chopped(100)};
    short_body.close = true;
    const Case cases[] = {
        {"close-delimited", close_delimited, nullptr},
        {"chunked", chunked, nullptr},
        {"shorter than announced", short_body, "http_incomplete_read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_handler([&](const RecordedRequest&) { return c.reply; });
        const Outcome outcome = run([&] { return transport->request("/v1/state"); });
        if (c.connection_error)
            EXPECT_TRUE(outcome.failed_with<ConnectionError>(c.connection_error));
        else
            EXPECT_EQ(outcome.value.size(), 1u);
    }
    server.set_handler([](const RecordedRequest&) { return testing::json_reply(200, "not json"); });
    EXPECT_THROW(transport->request("/v1/state"), ValueError);
}

// A game state whose `nightMode` is nested `depth` levels below the answer's outermost object, padded
// to about 30 KB with ordinary members as a real answer is.
QByteArray answer_with_night_mode(std::size_t depth) {
    std::string players;
    for (int seat = 1; players.size() < 30000; ++seat)
        players += (seat > 1 ? "," : "") + std::string(R"({"seatNumber":)") + std::to_string(seat % 10 + 1) +
                   R"(,"displayName":"Игрок )" + std::to_string(seat) + R"(","isAlive":true,"fouls":0})";
    const std::size_t inner = depth - 1;
    return QByteArray::fromStdString(R"({"kind":"active_game","players":[)" + players + R"(],"nightMode":)" +
                                     std::string(inner, '[') + std::string(inner, ']') + "}");
}

// Windows gives threads 1 MiB of stack; the game-link worker reads answers on such a thread.
TEST_F(BackendTransportTest, DeeplyNestedAnswersAreRefusedOnAOneMebibyteStack) {
    auto transport = make();
    QByteArray body;
    server.set_handler([&](const RecordedRequest&) { return testing::json_reply(200, body); });
    for (const std::size_t depth : {std::size_t{15000}, std::size_t{200000}, MAX_JSON_DEPTH + 1}) {
        SCOPED_TRACE(depth);
        body = answer_with_night_mode(depth);
        ASSERT_LE(body.size(), BackendTransport::MAX_RESPONSE);
        Outcome outcome;
        testing::run_on_stack(testing::WINDOWS_STACK,
                              [&] { outcome = run([&] { return transport->request("/v1/state"); }); });
        EXPECT_TRUE(outcome.failed_with<ValueError>("invalid_json"));
    }
    body = answer_with_night_mode(MAX_JSON_DEPTH);
    Outcome outcome;
    testing::run_on_stack(testing::WINDOWS_STACK,
                          [&] { outcome = run([&] { return transport->request("/v1/state"); }); });
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(canonical_json(outcome.value["nightMode"]),
              std::string(MAX_JSON_DEPTH - 1, '[') + std::string(MAX_JSON_DEPTH - 1, ']'));
}

bool connection_failure(const Outcome& outcome) {
    try {
        if (outcome.error) std::rethrow_exception(outcome.error);
    } catch (const ConnectionError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// A server that reads a request and closes without answering may have handled it: the request is
// never sent again, neither on a new connection nor after an answered one on a kept connection.
TEST_F(BackendTransportTest, RequestsAreNeverReplayedWhenTheServerClosesBeforeAnswering) {
    auto transport = make();
    TestReply hang_up;
    hang_up.close = true;  // nothing sent, then closed
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        const std::size_t before = server.requests().size();
        server.set_handler([&](const RecordedRequest&) { return hang_up; });
        const Outcome outcome = run([&] {
            return post ? transport->request("/v1/broadcast/pairings", json::object(), false)
                        : transport->request("/v1/state");
        });
        EXPECT_TRUE(connection_failure(outcome));
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    // Answered once on a connection that is then kept; the next request on it gets no answer.
    int seen = 0;
    server.set_handler([&](const RecordedRequest&) { return ++seen == 1 ? testing::json_reply(200, "{}") : hang_up; });
    const std::size_t before = server.requests().size();
    EXPECT_NO_THROW(transport->request("/v1/state"));
    const Outcome second =
        run([&] { return transport->request("/v1/broadcast/pairings/poll", json::object(), false); });
    EXPECT_TRUE(connection_failure(second));
    EXPECT_EQ(server.requests().size(), before + 2);
}

// Each of these waits stops at the deadline, whatever the peer does meanwhile.
TEST_F(BackendTransportTest, SilentServersTimeOutAtTheDeadline) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        qsizetype send_only;
    };
    for (const Case c :
         {Case{"silent after the headers", head.size()}, Case{"stops in the middle of the body", head.size() + 50},
          Case{"silent after the status line", 17}}) {
        SCOPED_TRACE(c.name);
        auto transport = make();
        server.set_handler([&](const RecordedRequest&) {
            TestReply reply{head + QByteArray(100, ' ')};
            reply.send_only = c.send_only;
            return reply;
        });
        const std::size_t before = server.requests().size();
        const Outcome outcome =
            expires_at_the_deadline(*transport, [&] { return server.wait_for_requests(before + 1, 20s); });
        EXPECT_TRUE(outcome.failed_with<TimeoutError>("backend_request_timeout"));
    }
}

TEST_F(BackendTransportTest, SilentTlsHandshakeTimesOutAtTheDeadline) {
    TestHttpServer plain({.tls = false});  // reads the TLS greeting and never answers it
    auto transport = make("https://127.0.0.1:" + std::to_string(plain.port()));
    const Outcome outcome = expires_at_the_deadline(
        *transport, [&] { return eventually([&] { return plain.accepted_connections() > 0; }, 20s); });
    EXPECT_TRUE(outcome.failed_with<TimeoutError>("backend_request_timeout"));
}

TEST_F(BackendTransportTest, TokenChangeOrCloseCancelsAWaitingRequestAtOnce) {
    for (const bool by_close : {false, true}) {
        SCOPED_TRACE(by_close ? "close" : "token change");
        TestHttpServer slow;
        Gate answer;  // the answer does arrive, once the request has ended
        slow.set_handler([&](const RecordedRequest&) {
            answer.wait();
            return testing::json_reply(200, R"({"late": true})");
        });
        auto transport = make(slow.origin());
        auto waiting = run_in_background([&] { return transport->request("/v1/state"); });
        ASSERT_TRUE(slow.wait_for_requests(1, 20s));
        if (by_close)
            transport->close();
        else
            transport->set_token("token-2");
        // Neither the answer nor the deadline (the clock stands still) can end the request.
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "the cancellation did not end the request";
        answer.open();
        const Outcome outcome = waiting.get();
        EXPECT_TRUE(outcome.failed_with<RequestCancelled>("backend_request_cancelled"));
        if (by_close) {
            EXPECT_TRUE(
                fails_with<RequestCancelled>([&] { transport->request("/v1/state"); }, "backend_request_cancelled"));
            EXPECT_TRUE(fails_with<RequestCancelled>([&] { transport->request("/p", json::object(), false); },
                                                     "backend_request_cancelled"));
            EXPECT_EQ(slow.requests().size(), 1u);
        } else {
            slow.set_handler([](const RecordedRequest&) { return testing::json_reply(200, "1"); });
            EXPECT_EQ(transport->request("/v1/state"), json(1));
            EXPECT_EQ(slow.requests().back().headers.get("Authorization"), "Bearer token-2");
            EXPECT_EQ(slow.accepted_connections(), 2);
        }
    }
}

TEST_F(BackendTransportTest, CancellationWinsOverEveryOtherFailure) {
    auto transport = make();
    // The token changes while the server is producing its answer, so the failure is seen after it.
    struct Case {
        const char* name;
        TestReply reply;
        bool expire;  // also move the clock past the deadline
    };
    TestReply silent{"HTTP/1.1 200 OK\r\n"};
    silent.send_only = 0;
    const Case cases[] = {
        {"status error", testing::json_reply(503, "{}", {{"Retry-After", "3"}}), false},
        {"not JSON", testing::json_reply(200, "<html>"), false},
        {"too large", TestReply{testing::http_answer(200, QByteArray(BackendTransport::MAX_RESPONSE + 1, ' '))}, false},
        {"time-out", silent, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request ends as soon as the token changes, so the handler keeps copies of its case.
        const std::string token = "token-" + std::to_string(++round + 10);
        server.set_handler([&, token, reply = c.reply, expire = c.expire](const RecordedRequest&) {
            if (expire) clock.jump(10);
            transport->set_token(token);
            return reply;
        });
        const Outcome outcome = run([&] { return transport->request("/v1/state"); });
        EXPECT_TRUE(outcome.failed_with<RequestCancelled>("backend_request_cancelled"));
    }
}

TEST_F(BackendTransportTest, KeptConnectionIsReusedWhileFreshAndReplacedOtherwise) {
    auto transport = make();
    const auto poll = [&] { return transport->request("/v1/state"); };
    poll();
    clock.jump(14.0);
    poll();
    EXPECT_EQ(server.accepted_connections(), 1);  // two polls within 15 s share it
    clock.jump(16.0);
    poll();
    EXPECT_EQ(server.accepted_connections(), 2);  // idle for 16 s: a new one

    transport->set_token("token-1");  // the same token changes nothing
    poll();
    EXPECT_EQ(server.accepted_connections(), 2);

    struct Step {
        const char* name;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"token change", [&] { transport->set_token("token-2"); }},
        {"non-2xx answer",
         [&] {
             server.set_handler([](const RecordedRequest&) { return testing::json_reply(500, "{}"); });
             EXPECT_THROW(poll(), HttpStatusError);
             server.set_handler(nullptr);
         }},
        {"Connection: close",
         [&] {
             server.set_handler([](const RecordedRequest&) {
                 TestReply reply = testing::json_reply(200, "{}", {{"Connection", "close"}});
                 reply.close = true;
                 return reply;
             });
             poll();
             server.set_handler(nullptr);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = server.accepted_connections();
        step.before();
        poll();
        EXPECT_EQ(server.accepted_connections(), before + 1);
    }
}

TEST_F(BackendTransportTest, CertificatesAreVerified) {
    struct Case {
        const char* name;
        TestHttpServer::Options server;
        bool test_ca;
    };
    for (const Case& c : {Case{"another host name", {.certificate = testing::wrong_host_certificate()}, true},
                          Case{"a CA the platform does not trust", {}, false}}) {
        SCOPED_TRACE(c.name);
        TestHttpServer other(c.server);
        BackendTransportOptions o = options();
        if (!c.test_ca) o.tls.reset();
        BackendTransport transport(other.origin(), ACCOUNT, std::move(o));
        transport.load_stored_token();
        const Outcome outcome = run([&] { return transport.request("/v1/state"); });
        ASSERT_TRUE(outcome.error);
        EXPECT_THROW(std::rethrow_exception(outcome.error), ConnectionError);
        EXPECT_TRUE(other.requests().empty());
    }
}

TEST_F(BackendTransportTest, PlainHttpToThisMachine) {
    TestHttpServer plain({.tls = false});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto transport = make(plain.origin(host));
        EXPECT_EQ(transport->request("/v1/state"), json({{"ok", true}}));
    }
}

// Through proxies named by the environment, as on an operator's computer.
TEST_F(BackendTransportTest, RecordingProxyGetsTheDecodedUserWithItsSpace) {
    testing::RecordingProxy proxy;
    const ProxyEnvironment environment({{"https_proxy", "http://us%20er:p%40ss%3A@" + proxy.address()}});
    auto transport = make(server.origin(), nullptr);
    EXPECT_EQ(transport->request("/v1/state"), json({{"ok", true}}));
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, QByteArray::fromStdString("127.0.0.1:" + std::to_string(server.port())));
    EXPECT_EQ(seen[0].headers.get("Proxy-Authorization"),
              "Basic " + QByteArray("us er:p@ss:").toBase64().toStdString());
    // The credentials are for the proxy only.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.get("Proxy-Authorization"), std::nullopt);
}

TEST_F(BackendTransportTest, PlainHttpThroughAProxyCarriesTheCredentialOnce) {
    testing::RecordingProxy proxy;
    const ProxyEnvironment environment({{"http_proxy", "http://operator:pw@" + proxy.address()}});
    auto transport = make("http://127.0.0.1:9", nullptr);
    EXPECT_EQ(transport->request("/v1/state"), json({{"proxied", true}}));
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "http://127.0.0.1:9/v1/state");
    int credentials = 0;
    for (const auto& [name, value] : seen[0].headers.items())
        if (equals_ascii_nocase(name, "Proxy-Authorization")) {
            ++credentials;
            EXPECT_EQ(value, "Basic " + QByteArray("operator:pw").toBase64().toStdString());
        }
    EXPECT_EQ(credentials, 1);
}

TEST_F(BackendTransportTest, TinyproxyCarriesTheTunnelOnlyWithTheRightPassword) {
    const testing::TinyproxyProcess tinyproxy("operator", "s3cret-pw");
    struct Case {
        const char* name;
        std::string https_proxy;
        std::string no_proxy;
        bool reaches_server;
    };
    const Case cases[] = {
        {"right password", "http://operator:s3cret-pw@" + tinyproxy.address(), "", true},
        {"setting without a scheme", "operator:s3cret-pw@" + tinyproxy.address(), "", true},
        {"wrong password", "http://operator:wrong@" + tinyproxy.address(), "", false},
        {"no credentials", "http://" + tinyproxy.address(), "", false},
        {"bypassed by no_proxy", "http://operator:wrong@" + tinyproxy.address(), "localhost,127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyEnvironment environment({{"https_proxy", c.https_proxy}, {"no_proxy", c.no_proxy}});
        auto transport = make(server.origin(), nullptr);
        const std::size_t before = server.requests().size();
        const Outcome outcome = run([&] { return transport->request("/v1/state"); });
        if (c.reaches_server) {
            EXPECT_FALSE(outcome.error);
            EXPECT_EQ(server.requests().size(), before + 1);
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_THROW(std::rethrow_exception(outcome.error), ConnectionError);
            EXPECT_EQ(server.requests().size(), before);
        }
        // The clock stands still, so the refusal cannot be a time-out in disguise.
    }
    EXPECT_NE(tinyproxy.log().find("CONNECT"), std::string::npos);
}

TEST_F(BackendTransportTest, ProxyChangeReplacesTheConnectionAndASilentProxyTimesOut) {
    testing::RecordingProxy proxy;
    const QNetworkProxy through(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());
    std::atomic<bool> use_proxy{false};
    auto transport =
        make(server.origin(), [&](const QUrl&) { return use_proxy ? through : QNetworkProxy(QNetworkProxy::NoProxy); });
    transport->request("/v1/state");
    use_proxy = true;
    transport->request("/v1/state");
    EXPECT_EQ(server.accepted_connections(), 2);
    EXPECT_EQ(proxy.requests().size(), 1u);

    TestHttpServer silent_proxy({.tls = false});
    silent_proxy.set_handler([](const RecordedRequest&) {
        TestReply reply;
        reply.send_only = 0;
        return reply;
    });
    const QNetworkProxy silent(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), silent_proxy.port());
    auto stuck = make(server.origin(), [&](const QUrl&) { return silent; });
    const Outcome outcome = expires_at_the_deadline(*stuck, [&] { return silent_proxy.wait_for_requests(1, 20s); });
    EXPECT_TRUE(outcome.failed_with<TimeoutError>("backend_request_timeout"));
    EXPECT_EQ(silent_proxy.requests().size(), 1u);
}

}  // namespace
}  // namespace lumarest
