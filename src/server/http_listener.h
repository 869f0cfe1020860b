#pragma once
// The overlay server's socket side: a QTcpServer on a thread of its own that admits clients, moves
// the bytes of each connection between its socket and its HttpConnection, and closes it when done
// or out of time. Event-driven: one thread serves every connection.

#include <memory>

#include "server/http_connection.h"
#include "server/server_limits.h"

namespace lumarest {

class WorkerThread;

class HttpListener {
public:
    static constexpr double CLOSE_JOIN_SECONDS = 1.0;

    // Called on the serving thread for every well-formed request head; must not throw.
    using Responder = HttpConnection::Responder;

    // Binds 127.0.0.1 at a port that the system picks and starts the serving thread.
    // Fails with ConnectionError when the port cannot be bound.
    HttpListener(Responder responder, const ServerLimits& limits);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    int port() const { return port_; }
    // Stops the loop, closes the listening socket and joins the thread for at most one second; a
    // thread that misses that keeps only the responder, which owns what it reads.
    void close();

private:
    struct Loop;
    std::unique_ptr<WorkerThread> thread_;
    std::shared_ptr<Loop> loop_;
    int port_ = 0;
};

}  // namespace lumarest
