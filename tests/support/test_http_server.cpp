/*
 * Impl accepts connections on the server thread and gives each a Connection, which cuts its byte
 * stream into requests and passes them one at a time to handler_for. That records the request,
 * wakes wait_for_requests and runs the handler, whose reply the Connection then sends, perhaps
 * late, cut short or followed by a close. The handler, the recorded requests and the connection
 * count are shared with the test's thread under mutex_; options_ is set before the thread starts.
 */
#include "support/test_http_server.h"

#include <future>
#include <stdexcept>

#include <QEventLoop>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace lumarest::testing {

namespace {

QByteArray reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// One accepted connection: reads requests one after another and sends the handler's answers.
class Connection : public QObject {
public:
    Connection(TestHttpServer& server, TestHttpServer::Options& options, qintptr descriptor, int number,
               QObject* parent)
        : QObject(parent), server_(server), number_(number) {
        if (options.tls) {
            auto* tls = new QSslSocket(this);
            tls->setLocalCertificate(options.certificate.certificate);
            tls->setPrivateKey(options.certificate.key);
            // The server asks for no client certificate.
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket_ = tls;
        } else {
            socket_ = new QTcpSocket(this);
        }
        socket_->setSocketDescriptor(descriptor);
        connect(socket_, &QIODevice::readyRead, this, [this] { on_ready_read(); });
        connect(socket_, &QAbstractSocket::disconnected, this, &QObject::deleteLater);
        if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
            // A client that refuses the certificate just goes away.
            connect(tls, &QSslSocket::sslErrors, this, [tls] { tls->abort(); });
            tls->startServerEncryption();
        }
    }

private:
    // Runs on new data and again from send() for bytes that are already buffered. While busy_ is
    // set, data only piles up in buffer_, so pipelined requests are answered in order.
    void on_ready_read() {
        buffer_ += socket_->readAll();
        while (!busy_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) return;
            RecordedRequest request;
            const QList<QByteArray> lines = buffer_.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0) continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.add(name.toStdString(), value.toStdString());
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
            }
            // The request stays in the buffer until its body is complete, and the head is parsed
            // again on the next data. With the blank line at offset 40 and Content-Length 10, 54
            // bytes are needed: 40, 4 for the separator and 10.
            if (buffer_.size() < end + 4 + length) return;
            request.body = buffer_.mid(end + 4, length);
            buffer_.remove(0, end + 4 + length);
            request.connection = number_;
            const TestReply reply = server_.handler_for(request);
            // Set before sending, because send() clears it again when the connection may go on to
            // the next request.
            busy_ = true;
            if (reply.delay_ms > 0)
                QTimer::singleShot(reply.delay_ms, this, [this, reply] { send(reply); });
            else
                send(reply);
        }
    }

    // After a close or a cut reply busy_ stays set, so later requests on this connection are
    // neither recorded nor answered. A send_only of 5 on "HTTP/1.1 200 OK" sends "HTTP/", and 0
    // sends nothing.
    void send(const TestReply& reply) {
        socket_->write(reply.send_only >= 0 ? reply.bytes.left(reply.send_only) : reply.bytes);
        if (reply.close) {
            socket_->disconnectFromHost();
            return;
        }
        if (reply.send_only >= 0) return;  // silent from now on
        busy_ = false;
        if (!buffer_.isEmpty()) on_ready_read();
    }

    TestHttpServer& server_;
    int number_;
    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    bool busy_ = false;
};

}  // namespace

// Overriding incomingConnection yields the bare descriptor, so that Connection can choose between
// a TLS and a plain socket.
class TestHttpServer::Impl : public QTcpServer {
public:
    Impl(TestHttpServer& server) : server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        server_.count_connection();
        int number;
        {
            std::lock_guard lock(server_.mutex_);
            // Connections are counted only on this thread, so the value is still the one just
            // counted.
            number = server_.connections_;
        }
        new Connection(server_, server_.options_, descriptor, number, this);
    }

private:
    TestHttpServer& server_;
};

// Headers are written as given, so a caller who supplies a Content-Length should pass false for
// `length` to avoid a second one.
QByteArray http_answer(int status, const QByteArray& body, const HeaderList& headers, bool length) {
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_of(status) + "\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    if (length) bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n";
    return bytes + body;
}

TestReply json_reply(int status, const QByteArray& body, const HeaderList& headers) {
    HeaderList all = headers;
    all.emplace_back("Content-Type", "application/json");
    return TestReply{http_answer(status, body, all)};
}

TestHttpServer::TestHttpServer() : TestHttpServer(Options{}) {}

TestHttpServer::TestHttpServer(Options options)
    : options_(std::move(options)), thread_([this] { return std::make_unique<Impl>(*this); }, "test server") {}

void TestHttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string TestHttpServer::origin() const {
    return origin("127.0.0.1");
}

std::string TestHttpServer::origin(const std::string& host) const {
    return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port());
}

int TestHttpServer::accepted_connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TestHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting too, so requests that arrived before the call count.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

TestReply TestHttpServer::handler_for(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The handler is copied and then called without the lock, so it may itself call requests()
        // or set_handler(), and a slow one does not block the test's thread.
        handler = handler_;
    }
    arrived_.notify_all();
    if (!handler) return json_reply(200, R"({"ok": true})");
    return handler(request);
}

void TestHttpServer::count_connection() {
    std::lock_guard lock(mutex_);
    ++connections_;
}

}  // namespace lumarest::testing
