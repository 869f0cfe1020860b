/*
 * The constructor starts a thread that builds the server there, so its sockets belong to that
 * thread's event loop, and blocks on a promise until the port is known. Port 0 stands for a failed
 * listen.
 */
#include "support/server_thread.h"

#include <future>
#include <stdexcept>
#include <string>

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

namespace lumarest::testing {

ServerThread::ServerThread(std::function<std::unique_ptr<QTcpServer>()> make, const char* what) {
    std::promise<quint16> listening;
    auto port = listening.get_future();
    thread_.reset(QThread::create([make = std::move(make), &listening] {
        const std::unique_ptr<QTcpServer> server = make();
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            listening.set_value(0);
            return;
        }
        listening.set_value(server->serverPort());
        QEventLoop loop;
        loop.exec();
    }));
    thread_->start();
    port_ = port.get();
    if (port_ == 0) {
        thread_->wait();
        throw std::runtime_error(std::string(what) + " could not listen");
    }
}

// Quitting ends the event loop, after which the server is destroyed on its own thread before
// wait() returns.
ServerThread::~ServerThread() {
    thread_->quit();
    thread_->wait();
}

}  // namespace lumarest::testing
