#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for client tests, TLS by default (with a certificate of
// the test CA), running on a thread of its own. Each request is recorded and answered by the
// handler with raw bytes, so a test can misbehave exactly: stay silent after the status line, stop
// in the middle of a body, answer late, close the connection.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "core/http_headers.h"
#include "support/server_thread.h"
#include "support/test_certificates.h"

namespace lumarest::testing {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // as on the request line
    HttpHeaders headers;
    QByteArray body;
    int connection = 0;  // 1 for the first accepted connection, and so on
};

// How one request is answered.
struct TestReply {
    QByteArray bytes;          // everything sent: status line, headers and body
    int delay_ms = 0;          // wait this long before sending
    qsizetype send_only = -1;  // send only this many bytes, then stay silent (-1: all of them)
    bool close = false;        // close the connection once sent
};

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// "HTTP/1.1 {status} {reason}", the headers, "Content-Length" unless `length` is false, the body.
QByteArray http_answer(int status, const QByteArray& body, const HeaderList& headers = {}, bool length = true);
// A JSON answer with "Content-Type: application/json".
TestReply json_reply(int status, const QByteArray& body, const HeaderList& headers = {});

class TestHttpServer {
public:
    struct Options {
        bool tls = true;
        TestCertificate certificate = localhost_certificate();
    };
    using Handler = std::function<TestReply(const RecordedRequest&)>;

    TestHttpServer();
    explicit TestHttpServer(Options options);
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Replaces the handler (default: 200 with {"ok": true}). Runs on the server's thread.
    void set_handler(Handler handler);
    quint16 port() const { return thread_.port(); }
    // "https://127.0.0.1:{port}" (or http).
    std::string origin() const;
    std::string origin(const std::string& host) const;

    int accepted_connections() const;
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false when `timeout` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

    // For the server's own thread: records the request and returns the handler's answer.
    TestReply handler_for(const RecordedRequest& request);

    class Impl;

private:
    friend class Impl;
    void count_connection();

    Options options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    int connections_ = 0;
    ServerThread thread_;  // last: stopped before the rest goes
};

}  // namespace lumarest::testing
