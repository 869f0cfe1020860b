#pragma once
// One WebSocket connection to obs-websocket on 127.0.0.1. A QWebSocket needs an event loop, so
// each connection runs a small I/O thread of its own; callers use it blocking: `send` posts a text
// message, `receive` waits for the next one. Incoming messages queue in arrival order.

#include <chrono>
#include <memory>
#include <string>

#include "core/errors.h"

namespace lumarest {

// The transport failed: the connection could not be opened, was closed, or broke.
class ObsTransportError : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

class WorkerThread;

class ObsConnection {
public:
    using Seconds = std::chrono::duration<double>;
    // Longest wait for the I/O thread to leave its event loop once asked to.
    static constexpr double CLOSE_JOIN_SECONDS = 1.0;

    // Opens ws://127.0.0.1:{port}, never through a proxy, waiting at most `timeout`.
    // Fails with ObsTransportError, or TimeoutError when the limit passes.
    static std::shared_ptr<ObsConnection> open(int port, Seconds timeout);

    ~ObsConnection();
    ObsConnection(const ObsConnection&) = delete;
    ObsConnection& operator=(const ObsConnection&) = delete;

    // Queues one text message (UTF-8). Fails with ObsTransportError once the connection is closed.
    void send(const std::string& text);

    // The next message received (text frames as UTF-8). Messages that arrived before the peer
    // closed are still returned; after them ObsTransportError. TimeoutError when `timeout` passes.
    std::string receive(Seconds timeout);

    // Closes the connection, waiting at most `timeout` for the closing handshake, and stops the
    // I/O thread, waiting at most CLOSE_JOIN_SECONDS for it. Never fails; later calls do nothing.
    void close(Seconds timeout);

    // The peer's close code (e.g. 4009 for a refused password), 0 while open or when none was sent.
    int close_code() const;

    struct State;

private:
    ObsConnection();
    std::shared_ptr<State> state_;
    std::unique_ptr<WorkerThread> thread_;
};

}  // namespace lumarest
