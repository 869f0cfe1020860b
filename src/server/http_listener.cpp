#include "http_listener.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "core/clock.h"
#include "core/errors.h"

namespace lumarest {

namespace {

constexpr qint64 WRITE_CHUNK = 64 * 1024;
constexpr qint64 WRITE_HIGH_WATER = 256 * 1024;
// A request body is read and dropped before closing (so the client sees the reply, not a reset)
// only up to this size.
constexpr std::size_t MAX_DRAINED_BODY = 64 * 1024;
constexpr int LISTEN_BACKLOG = 256;

class Connections;

// One client connection. A child of its socket, so both go away together.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, Connections& owner, double deadline)
        : QObject(socket), socket_(socket), owner_(owner), deadline_(deadline) {}

    void start();
    void finish();
    double deadline() const { return deadline_; }

private:
    void on_read();
    void reply(const ServerReply& reply);
    void pump();

    QTcpSocket* socket_;
    Connections& owner_;
    double deadline_;
    std::string received_;
    bool replying_ = false;
    bool written_ = false;
    bool pumping_ = false;
    bool closed_ = false;
    std::shared_ptr<const std::string> body_;
    std::size_t offset_ = 0;
    std::size_t body_expected_ = 0;
    std::size_t body_seen_ = 0;
};

class Connections {
public:
    Connections(HttpListener::Responder responder, ServerLimits limits)
        : responder_(std::move(responder)), limits_(limits) {}

    ~Connections() {
        for (Connection* connection : active_) QObject::disconnect(connection->parent(), nullptr, nullptr, nullptr);
        active_.clear();
    }

    bool listen() {
        server_.setListenBacklogSize(LISTEN_BACKLOG);
        if (!server_.listen(QHostAddress::LocalHost, 0)) return false;
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept_pending(); });
        const double tick = std::clamp(limits_.idle_seconds / 4, 0.01, 0.25);
        QObject::connect(&sweep_, &QTimer::timeout, &server_, [this] { sweep(); });
        sweep_.start(static_cast<int>(tick * 1000));
        return true;
    }

    int port() const { return server_.serverPort(); }
    const ServerLimits& limits() const { return limits_; }

    ServerReply respond(const RequestHead& head) const { return responder_(head); }

    void released(Connection* connection) {
        active_.erase(connection);
        if (paused_ && active_.size() < limits_.max_connections) {
            paused_ = false;
            server_.resumeAccepting();
            accept_pending();
        }
    }

private:
    void accept_pending() {
        while (active_.size() < limits_.max_connections) {
            QTcpSocket* socket = server_.nextPendingConnection();
            if (!socket) return;
            auto* connection = new Connection(socket, *this, monotonic_seconds() + limits_.idle_seconds);
            active_.insert(connection);
            connection->start();
        }
        if (!paused_) {
            paused_ = true;
            server_.pauseAccepting();
        }
    }

    void sweep() {
        const double now = monotonic_seconds();
        std::vector<Connection*> expired;
        for (Connection* connection : active_)
            if (connection->deadline() <= now) expired.push_back(connection);
        for (Connection* connection : expired) connection->finish();
    }

    HttpListener::Responder responder_;
    ServerLimits limits_;
    QTcpServer server_;
    QTimer sweep_;
    std::unordered_set<Connection*> active_;
    bool paused_ = false;
};

void Connection::start() {
    socket_->setReadBufferSize(static_cast<qint64>(std::max<std::size_t>(owner_.limits().max_head + 1, 16384)));
    connect(socket_, &QTcpSocket::readyRead, this, [this] { on_read(); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] { finish(); });
    // A socket that waited in the server's queue may have read its request, or seen its client
    // leave, before anything was connected to it.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    else if (socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, [this] { on_read(); }, Qt::QueuedConnection);
}

void Connection::finish() {
    if (closed_) return;
    closed_ = true;
    QObject::disconnect(socket_, nullptr, this, nullptr);
    socket_->abort();
    socket_->deleteLater();
    owner_.released(this);
}

void Connection::on_read() {
    if (closed_) return;
    const QByteArray data = socket_->readAll();
    if (replying_) {
        body_seen_ += static_cast<std::size_t>(data.size());
        deadline_ = monotonic_seconds() + owner_.limits().idle_seconds;
        if (written_ && body_seen_ >= body_expected_) finish();
        return;
    }
    received_.append(data.constData(), static_cast<std::size_t>(data.size()));
    const HeadParse parse = parse_request_head(received_, owner_.limits().max_head);
    switch (parse.status) {
        case HeadParse::Status::incomplete: return;
        case HeadParse::Status::too_large: return reply(ServerReply::refusal(431));
        case HeadParse::Status::malformed: return reply(ServerReply::refusal(400));
        case HeadParse::Status::complete: break;
    }
    body_expected_ = std::min(parse.head.content_length.value_or(0), MAX_DRAINED_BODY);
    body_seen_ = received_.size() - parse.length;
    received_.clear();
    try {
        reply(owner_.respond(parse.head));
    } catch (const std::exception&) {
        finish();
    }
}

void Connection::reply(const ServerReply& reply) {
    replying_ = true;
    body_ = reply.body;
    const std::string head = reply_head(reply);
    const std::size_t size = body_ ? body_->size() : 0;
    offset_ = std::min<std::size_t>(size, WRITE_CHUNK);
    QByteArray first;
    first.reserve(static_cast<qsizetype>(head.size() + offset_));
    first.append(head.data(), static_cast<qsizetype>(head.size()));
    if (offset_) first.append(body_->data(), static_cast<qsizetype>(offset_));
    socket_->write(first);
    pump();
}

// Keeps the socket's write buffer topped up from the body, and closes once all of it is out.
void Connection::pump() {
    if (closed_ || pumping_ || !replying_) return;
    pumping_ = true;
    deadline_ = monotonic_seconds() + owner_.limits().idle_seconds;
    const std::size_t size = body_ ? body_->size() : 0;
    do {
        while (offset_ < size && socket_->bytesToWrite() < WRITE_HIGH_WATER) {
            const std::size_t step = std::min<std::size_t>(size - offset_, WRITE_CHUNK);
            socket_->write(body_->data() + offset_, static_cast<qint64>(step));
            offset_ += step;
        }
        socket_->flush();  // may report an error at once, which finishes the connection
    } while (!closed_ && offset_ < size && socket_->bytesToWrite() < WRITE_HIGH_WATER);
    pumping_ = false;
    if (closed_ || offset_ < size || socket_->bytesToWrite() > 0) return;
    written_ = true;
    body_.reset();
    if (body_seen_ >= body_expected_) finish();
}

}  // namespace

class HttpListener::Thread : public QThread {
public:
    Thread(Responder responder, ServerLimits limits) : responder_(std::move(responder)), limits_(limits) {}
    std::future<int> bound() { return bound_.get_future(); }

protected:
    void run() override {
        std::optional<Connections> connections;
        try {
            connections.emplace(std::move(responder_), limits_);
            if (!connections->listen()) throw ConnectionError("overlay_server_bind_failed");
            bound_.set_value(connections->port());
        } catch (...) {
            bound_.set_exception(std::current_exception());
            return;
        }
        exec();
    }

private:
    Responder responder_;
    ServerLimits limits_;
    std::promise<int> bound_;
};

HttpListener::HttpListener(Responder responder, ServerLimits limits)
    : thread_(new Thread(std::move(responder), limits)) {
    thread_->setObjectName(QStringLiteral("overlay-server"));
    std::future<int> bound = thread_->bound();
    thread_->start();
    try {
        port_ = bound.get();
    } catch (...) {
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
        throw;
    }
}

HttpListener::~HttpListener() { close(); }

void HttpListener::close() {
    if (!thread_) return;
    thread_->quit();
    // A thread that misses the limit is left to end on its own; it holds nothing of ours.
    if (thread_->wait(QDeadlineTimer(1000))) delete thread_;
    thread_ = nullptr;
}

}  // namespace lumarest
