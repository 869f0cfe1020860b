/*
 * Passes text messages both ways between websocket clients and an upstream server on the loopback
 * address, opening one upstream connection for each client. Client messages go through record(),
 * which logs requests and may order a cut; upstream messages go through lost(), which may swallow
 * one reply. The sockets live on a worker thread with its own event loop while tests call the
 * public methods from another, so the logs and cut orders are shared under one mutex. The
 * constructor returns once the port is known, and the destructor stops the loop and waits for the
 * thread.
 */
#include "obs/real/obs_relay.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include "core/json_text.h"
#include "core/json_values.h"

namespace lumarest::testing {

struct ObsRelay::Impl {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> types;
    std::vector<json> requests;
    std::string cut_type;
    json cut_id;
    std::string cut_before_type;
    int batches = 0;
    bool listening = false;
    int port = 0;
    QEventLoop* loop = nullptr;
    std::unique_ptr<QThread> thread;

    // Records the requests of a message from the program; false when it is to be cut before OBS sees it.
    bool record(const QString& text) {
        try {
            const json message = parse_json(text.toStdString());
            const json& op = member(message, "op");
            // Op 6 carries one request in `d`, op 8 a batch in `d.requests`; anything else, such
            // as the handshake, is forwarded without being logged.
            if (op != 6 && op != 8) return true;
            const json& d = member(message, "d");
            std::lock_guard hold(mutex);
            if (op == 8) ++batches;
            // A single request is wrapped in a one-element array so both forms share the loop.
            for (const json& request : op == 6 ? json::array({d}) : member(d, "requests")) {
                const json& type = member(request, "requestType");
                // The order is used up by the first match. Returning false holds back the whole
                // message, so a batch is cut as one piece.
                if (!cut_before_type.empty() && type == cut_before_type) {
                    cut_before_type.clear();
                    return false;
                }
                types.push_back(type.is_string() ? type.get<std::string>() : std::string());
                requests.push_back(request);
                // Only a single request arms the lost reply; a match inside a batch leaves the
                // order waiting. The id is kept because replies are matched by `requestId`, not by
                // type.
                if (op == 6 && !cut_type.empty() && type == cut_type) {
                    cut_type.clear();
                    cut_id = member(d, "requestId");
                }
            }
        } catch (const std::exception&) {
        }
        // Also reached when parsing failed: a message that cannot be read is still forwarded.
        return true;
    }

    // Whether `text` is the reply to the request whose answer is to be lost.
    bool lost(const QString& text) {
        try {
            const json message = parse_json(text.toStdString());
            std::lock_guard hold(mutex);
            // A null `cut_id` means no reply is being waited for.
            if (cut_id.is_null() || member(message, "op") != 7 || member(member(message, "d"), "requestId") != cut_id)
                return false;
            cut_id = nullptr;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // One client and its own upstream connection; messages wait until the upstream is open.
    void accept(QWebSocket* client, int upstream_port) {
        // The client is the parent, so deleting the client deletes its upstream socket too.
        auto* upstream = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, client);
        upstream->setProxy(QNetworkProxy::NoProxy);
        // Two handlers share this queue by pointer; it is freed when the client is destroyed.
        auto* pending = new QStringList;
        QObject::connect(client, &QObject::destroyed, [pending] { delete pending; });
        QObject::connect(upstream, &QWebSocket::connected, client, [upstream, pending] {
            for (const QString& text : *pending) upstream->sendTextMessage(text);
            pending->clear();
        });
        QObject::connect(upstream, &QWebSocket::textMessageReceived, client, [this, client](const QString& text) {
            if (lost(text))
                client->abort();
            else
                client->sendTextMessage(text);
        });
        // The upstream's close code and reason are handed on, so the client learns why it was
        // closed.
        QObject::connect(upstream, &QWebSocket::disconnected, client,
                         [client, upstream] { client->close(upstream->closeCode(), upstream->closeReason()); });
        QObject::connect(client, &QWebSocket::textMessageReceived, client,
                         [this, client, upstream, pending](const QString& text) {
                             if (!record(text)) {
                                 client->abort();
                                 return;
                             }
                             if (upstream->state() == QAbstractSocket::ConnectedState)
                                 upstream->sendTextMessage(text);
                             else
                                 pending->append(text);
                         });
        QObject::connect(client, &QWebSocket::disconnected, client, [client, upstream] {
            upstream->close();
            client->deleteLater();
        });
        upstream->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(upstream_port)));
    }
};

ObsRelay::ObsRelay(int upstream_port) : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread.reset(QThread::create([impl, upstream_port] {
        QEventLoop loop;
        QWebSocketServer server(QStringLiteral("obs-relay"), QWebSocketServer::NonSecureMode);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [impl, &server, upstream_port] {
            while (server.hasPendingConnections()) impl->accept(server.nextPendingConnection(), upstream_port);
        });
        // Port 0 lets the system pick a free port.
        const bool listening = server.listen(QHostAddress::LocalHost, 0);
        {
            std::lock_guard hold(impl->mutex);
            // Set even when listening failed, since it ends the constructor's wait; port -1
            // carries the failure.
            impl->listening = true;
            impl->port = listening ? server.serverPort() : -1;
            impl->loop = &loop;
            impl->changed.notify_all();
        }
        if (listening) loop.exec();
        server.close();
    }));
    impl->thread->start();
    std::unique_lock hold(impl->mutex);
    impl->changed.wait(hold, [impl] { return impl->listening; });
    port_ = impl->port;
    if (port_ <= 0) throw std::runtime_error("the relay could not listen");
}

ObsRelay::~ObsRelay() {
    {
        std::lock_guard hold(impl_->mutex);
        QEventLoop* loop = impl_->loop;
        // The quit is queued to the loop's own thread. It therefore also works if exec() has not
        // begun yet, where a direct quit() would be lost.
        QMetaObject::invokeMethod(
            loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
    }
    // The thread uses `impl_`, so it must end before the members are destroyed.
    impl_->thread->wait();
}

std::vector<std::string> ObsRelay::request_types() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->types;
}

int ObsRelay::count(std::string_view type) const {
    std::lock_guard hold(impl_->mutex);
    return static_cast<int>(std::count(impl_->types.begin(), impl_->types.end(), type));
}

std::vector<json> ObsRelay::requests() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->requests;
}

int ObsRelay::batches() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->batches;
}

void ObsRelay::clear() {
    // Only the logs are reset; cuts already ordered stay armed.
    std::lock_guard hold(impl_->mutex);
    impl_->types.clear();
    impl_->requests.clear();
    impl_->batches = 0;
}

void ObsRelay::cut_before(std::string type) {
    std::lock_guard hold(impl_->mutex);
    impl_->cut_before_type = std::move(type);
}

void ObsRelay::cut_after(std::string type) {
    std::lock_guard hold(impl_->mutex);
    impl_->cut_type = std::move(type);
}

}  // namespace lumarest::testing
