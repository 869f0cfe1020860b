#pragma once
// One client connection of the overlay server as a state machine on bytes: it collects the request
// head, asks the responder for the reply, hands out the reply's bytes to write, reads a declared
// body away, and says when the connection is to end. No sockets: the listener moves the bytes and
// closes the socket.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/request_head.h"
#include "server/server_limits.h"
#include "server/server_reply.h"

namespace lumarest {

class HttpConnection {
public:
    enum class Phase {
        head,      // the request head is being read
        replying,  // the reply is being written; nothing is read meanwhile
        draining,  // the reply is out; a declared body is read and dropped, so the client reads the
                   // reply rather than a reset
        done,      // to be closed
    };

    // Called for every well-formed request head; a reply that throws ends the connection unanswered.
    using Responder = std::function<ServerReply(const RequestHead&)>;

    // Both are the listener's and outlive the connection. `accepted` is when the listening socket
    // took the client: the head and lifetime limits count from it, so waiting for a place counts too.
    HttpConnection(const Responder& responder, const ServerLimits& limits, double accepted);

    Phase phase() const { return phase_; }
    // When the connection is to be ended, whatever its phase.
    double deadline() const { return deadline_; }

    // Bytes from the client, while reading the head or draining.
    void received(std::string_view bytes, double now);
    // The next bytes of the reply to write; empty unless replying.
    std::string_view unsent() const;
    // `bytes` of `unsent()` were written.
    void sent(std::size_t bytes, double now);

private:
    void on_head(const HeadParse& parse, double now);
    void reply(const ServerReply& reply, double now);
    void touch(double now);

    const Responder& responder_;
    const ServerLimits& limits_;
    Phase phase_ = Phase::head;
    double end_of_life_;
    double deadline_;
    std::string received_;
    std::string head_;  // the reply's head, with a small body appended
    std::shared_ptr<const std::string> body_;
    std::size_t sent_ = 0;  // of head_ and then body_
    std::size_t body_expected_ = 0;
    std::size_t body_seen_ = 0;
};

}  // namespace lumarest
