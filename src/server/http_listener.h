#pragma once
// The overlay server's socket side: a QTcpServer on a thread of its own that reads each request
// head, asks a responder for the reply, writes it and closes the connection. Event-driven: one
// thread serves every connection.

#include <cstddef>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "server/request_head.h"
#include "server/server_reply.h"

namespace lumarest {

// Time from a connection's accept to the end of its request head. The page sends its whole head at
// once and gives up on a request after 2 s itself, so a slower head is never the page's.
inline constexpr double HEAD_SECONDS = 2.0;
// How long a connection just started is safe from making room for a newer one: its head may be on
// the way, and clients that took each other's places at once would all be dropped.
inline constexpr double HEAD_GRACE_SECONDS = 0.02;

// Bounds that keep a misbehaving local client from holding the server's memory or connections.
struct ServerLimits {
    std::size_t max_head = 8192;         // request line and headers, blank line included
    double head_seconds = HEAD_SECONDS;  // from the accept to the whole head, however it trickles
    double idle_seconds = 5.0;           // between steps of the reply, and for a body read away after it
    double max_lifetime_seconds = 60.0;  // a connection never lasts longer, however it trickles
    // Served at once. When all are taken, a new connection takes the place of the oldest one that
    // has not sent its whole head within a short grace, or else of one that only has its body read
    // away; until a place is free, as many more wait unread, the rest in the system's listen queue.
    std::size_t max_connections = 128;
    MonotonicClock clock = system_monotonic_clock();  // what the time limits are measured on
};

class WorkerThread;

class HttpListener {
public:
    static constexpr double CLOSE_JOIN_SECONDS = 1.0;

    // Called on the serving thread for every well-formed request head; must not throw.
    using Responder = std::function<ServerReply(const RequestHead&)>;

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
