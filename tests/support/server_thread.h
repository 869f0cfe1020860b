#pragma once
// A loopback server of a test fake on a thread of its own, with that thread's event loop.

#include <functional>
#include <memory>

#include <QtGlobal>

class QThread;
class QTcpServer;

namespace lumarest::testing {

class ServerThread {
public:
    // `make` runs on the new thread and builds the server, which then listens on 127.0.0.1 at a
    // port the system picks and serves until destruction. Fails with std::runtime_error naming
    // `what` when it cannot listen.
    ServerThread(std::function<std::unique_ptr<QTcpServer>()> make, const char* what);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    quint16 port() const { return port_; }

private:
    std::unique_ptr<QThread> thread_;
    quint16 port_ = 0;
};

}  // namespace lumarest::testing
