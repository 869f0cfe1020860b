#pragma once
// The overlay server's socket side: a QTcpServer on a thread of its own that reads each request
// head, asks a responder for the reply, writes it and closes the connection. Event-driven: one
// thread serves every connection.

#include <cstddef>
#include <functional>

#include "server/request_head.h"
#include "server/server_reply.h"

namespace lumarest {

// Bounds that keep a misbehaving local client from holding the server's memory or connections.
struct ServerLimits {
    std::size_t max_head = 8192;         // request line and headers, blank line included
    double idle_seconds = 5.0;           // to send the whole head; then between steps of the reply
    double max_lifetime_seconds = 60.0;  // a connection never lasts longer, however it trickles
    std::size_t max_connections = 128;   // served at once; as many more wait unread, the rest in the
                                         // system's listen queue
};

class HttpListener {
public:
    // Called on the serving thread for every well-formed request head; must not throw.
    using Responder = std::function<ServerReply(const RequestHead&)>;

    // Binds 127.0.0.1 at a port that the system picks and starts the serving thread.
    // Fails with ConnectionError when the port cannot be bound.
    HttpListener(Responder responder, ServerLimits limits);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    int port() const { return port_; }
    // Stops the loop, closes the listening socket and joins the thread for at most one second; a
    // thread that misses that keeps only the responder, which owns what it reads.
    void close();

private:
    class Thread;
    Thread* thread_ = nullptr;
    int port_ = 0;
};

}  // namespace lumarest
