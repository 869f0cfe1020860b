/*
 * Each accepted socket is wrapped in a ProxyConnection, which gathers bytes up to the blank line,
 * hands the parsed head to RecordingProxy::record, and then either answers by itself or opens a
 * second socket to the CONNECT target. Once that socket exists, bytes are passed on in both
 * directions until one side disconnects. Sockets and the connection counter are used on the
 * proxy's own thread, while the recorded requests are also read by the test's thread and so are
 * kept behind the mutex.
 */
#include "support/recording_proxy.h"

#include <future>
#include <stdexcept>

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace lumarest::testing {

namespace {

// One client of the proxy: its request head, then either a tunnel or the proxy's own answer.
class ProxyConnection : public QObject {
public:
    ProxyConnection(RecordingProxy& proxy, QTcpSocket* client, int number) : proxy_(proxy), number_(number) {
        client_ = client;
        // The socket arrives as a child of the server; taking it over ties its lifetime to this
        // object.
        client_->setParent(this);
        connect(client_, &QIODevice::readyRead, this, [this] { on_client_data(); });
        connect(client_, &QAbstractSocket::disconnected, this, [this] { finish(); });
    }

private:
    void on_client_data() {
        if (upstream_) {
            upstream_->write(client_->readAll());
            return;
        }
        head_ += client_->readAll();
        const qsizetype end = head_.indexOf("\r\n\r\n");
        // A head may arrive in pieces, so nothing is parsed until its blank line is there.
        if (end < 0) return;
        RecordedRequest request;
        const QList<QByteArray> lines = head_.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        request.connection = number_;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.add(line.left(colon).trimmed().toStdString(),
                                    line.mid(colon + 1).trimmed().toStdString());
        }
        const QByteArray rest = head_.mid(end + 4);
        // Recording comes before any reply, so a client that has its answer will find its request
        // in requests().
        proxy_.record(request);
        if (request.method != "CONNECT") {
            client_->write(http_answer(200, R"({"proxied": true})",
                                       {{"Content-Type", "application/json"}, {"Connection", "close"}}));
            client_->disconnectFromHost();
            return;
        }
        // The last colon parts host and port: "localhost:8443" gives "localhost" and 8443.
        const qsizetype colon = request.target.lastIndexOf(':');
        upstream_ = new QTcpSocket(this);
        // The 200 waits for the upstream connection, so a failed one can still be reported as 502.
        // Bytes that came in behind the head already belong to the tunnel and go upstream first
        // here.
        connect(upstream_, &QAbstractSocket::connected, this, [this, rest] {
            client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
            if (!rest.isEmpty()) upstream_->write(rest);
        });
        connect(upstream_, &QIODevice::readyRead, this, [this] { client_->write(upstream_->readAll()); });
        connect(upstream_, &QAbstractSocket::disconnected, this, [this] { finish(); });
        connect(upstream_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            // An error on an established tunnel is left to the disconnected signal, since an HTTP
            // answer would then land in the middle of tunnelled data.
            if (upstream_->state() != QAbstractSocket::ConnectedState) {
                client_->write(http_answer(502, {}, {{"Connection", "close"}}));
                finish();
            }
        });
        upstream_->connectToHost(QString::fromLatin1(request.target.left(colon)),
                                 request.target.mid(colon + 1).toUShort());
    }

    // Either socket's disconnect leads here, and disconnecting one can emit the signal that calls
    // this again, hence the flag. Deletion is deferred because the caller is a signal of a child
    // socket.
    void finish() {
        if (finished_) return;
        finished_ = true;
        client_->disconnectFromHost();
        if (upstream_) upstream_->disconnectFromHost();
        deleteLater();
    }

    RecordingProxy& proxy_;
    int number_;
    QTcpSocket* client_ = nullptr;
    QTcpSocket* upstream_ = nullptr;
    QByteArray head_;
    bool finished_ = false;
};

}  // namespace

RecordingProxy::RecordingProxy()
    : thread_(
          [this] {
              auto server = std::make_unique<QTcpServer>();
              QTcpServer* listener = server.get();
              QObject::connect(listener, &QTcpServer::newConnection, listener, [this, listener] {
                  // One newConnection signal may stand for several waiting clients, so the queue
                  // is drained. The first client gets number 1.
                  while (QTcpSocket* client = listener->nextPendingConnection()) {
                      auto* connection = new ProxyConnection(*this, client, ++connections_);
                      connection->setParent(listener);
                  }
              });
              return server;
          },
          "recording proxy") {}

std::vector<RecordedRequest> RecordingProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingProxy::record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

}  // namespace lumarest::testing
