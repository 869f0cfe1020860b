#include "server/http_listener.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QEventLoop>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include "core/errors.h"
#include "core/worker_thread.h"
#include "server/connection_admission.h"
#include "server/socket_io.h"

namespace lumarest {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{16} * 1024;

class Serving;

// The socket of one connection: moves bytes between the descriptor and the connection's state
// machine while the socket gives or takes them, then waits for it to become ready. Notifiers are
// made only when the socket is not ready at once.
class SocketConnection : public QObject {
public:
    SocketConnection(ConnectionAdmission::Id id, const ConnectionAdmission::Waiting& waiting, Serving& owner);
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    ConnectionAdmission::Id id() const { return id_; }
    double deadline() const { return http_.deadline(); }
    void start();
    void finish();

private:
    void serve();
    void wait_for(QSocketNotifier::Type type);
    void watch(std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool on);

    ConnectionAdmission::Id id_;
    qintptr socket_;
    Serving& owner_;
    HttpConnection http_;
    HttpConnection::Phase reported_ = HttpConnection::Phase::head;  // the phase admission knows of
    std::unique_ptr<QSocketNotifier> read_notifier_;
    std::unique_ptr<QSocketNotifier> write_notifier_;
    bool closed_ = false;
};

class Listener : public QTcpServer {
public:
    explicit Listener(Serving& owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr socket) override;

private:
    Serving& owner_;
};

// The serving thread's side of the listening socket: admits accepted clients, owns their
// connections and ends those out of time.
class Serving {
public:
    Serving(HttpListener::Responder responder, ServerLimits limits)
        : responder_(std::move(responder)),
          limits_(std::move(limits)),
          admission_(limits_.max_connections),
          listener_(*this) {}

    ~Serving() {
        active_.clear();
        for (const ConnectionAdmission::Waiting& waiting : admission_.waiting()) close_socket(waiting.socket);
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    bool listen() {
        // Connections that the system queues cost it little; a full queue costs a client a
        // retransmitted handshake, a second or more.
        listener_.setListenBacklogSize(max_listen_backlog());
        if (!listener_.listen(QHostAddress::LocalHost, 0)) return false;
        const double tick = std::clamp(std::min(limits_.head_seconds, limits_.idle_seconds) / 4, 0.01, 0.25);
        QObject::connect(&sweep_, &QTimer::timeout, &listener_, [this] { sweep(); });
        sweep_.start(static_cast<int>(tick * 1000));
        retry_.setSingleShot(true);
        retry_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&retry_, &QTimer::timeout, &listener_, [this] { schedule_dispatch(); });
        return true;
    }

    int port() const { return listener_.serverPort(); }
    const HttpListener::Responder& responder() const { return responder_; }
    const ServerLimits& limits() const { return limits_; }
    double now() const { return limits_.clock(); }

    // A descriptor that the listening socket accepted. It is served from the event loop, not
    // here: the listening socket accepts until its queue is empty, and serving at once would let a
    // client that reconnects at once keep that loop going while others wait for their turn.
    void adopt(qintptr socket) {
        admission_.accepted(socket, now());
        if (!admission_.accepting()) listener_.pauseAccepting();
        schedule_dispatch();
    }

    void moved(ConnectionAdmission::Id id, HttpConnection::Phase phase) {
        if (phase == HttpConnection::Phase::replying) admission_.answering(id);
        if (phase == HttpConnection::Phase::draining) admission_.draining(id);
    }

    // Called by a connection that has closed its socket; it is deleted later, outside its own call.
    void retire(SocketConnection* connection) {
        admission_.ended(connection->id());
        const auto it = active_.find(connection->id());
        if (it == active_.end()) return;
        retired_.push_back(std::move(it->second));
        active_.erase(it);
        if (!admission_.waiting().empty()) schedule_dispatch();
    }

private:
    void schedule_dispatch() {
        if (dispatch_scheduled_) return;
        dispatch_scheduled_ = true;
        QMetaObject::invokeMethod(
            &listener_, [this] { dispatch(); }, Qt::QueuedConnection);
    }

    // Starts waiting connections while there is room or room can be made; the rest stay unread, and
    // with too many of them the listening socket stops accepting, so the system's queue holds
    // further clients.
    void dispatch() {
        retired_.clear();
        for (bool more = true; more;) {
            const ConnectionAdmission::Step step = admission_.next(now());
            switch (step.kind) {
                case ConnectionAdmission::Step::Kind::start: {
                    auto connection = std::make_unique<SocketConnection>(step.id, step.waiting, *this);
                    SocketConnection* raw = connection.get();
                    active_.emplace(step.id, std::move(connection));
                    raw->start();
                    break;
                }
                case ConnectionAdmission::Step::Kind::drop:
                    if (const auto it = active_.find(step.id); it != active_.end()) it->second->finish();
                    break;
                case ConnectionAdmission::Step::Kind::retry:
                    if (!retry_.isActive())
                        retry_.start(std::max(1, static_cast<int>(std::ceil((step.at - now()) * 1000))));
                    more = false;
                    break;
                case ConnectionAdmission::Step::Kind::idle:
                    more = false;
                    break;
            }
        }
        dispatch_scheduled_ = false;
        if (admission_.accepting()) listener_.resumeAccepting();
    }

    void sweep() {
        retired_.clear();
        const double time = now();
        std::vector<SocketConnection*> expired;
        for (const auto& [id, connection] : active_)
            if (connection->deadline() <= time) expired.push_back(connection.get());
        for (SocketConnection* connection : expired) connection->finish();
    }

    HttpListener::Responder responder_;
    ServerLimits limits_;
    ConnectionAdmission admission_;
    Listener listener_;
    QTimer sweep_;
    QTimer retry_;  // when the oldest connection without a head has had its grace
    std::unordered_map<ConnectionAdmission::Id, std::unique_ptr<SocketConnection>> active_;
    std::vector<std::unique_ptr<SocketConnection>> retired_;
    bool dispatch_scheduled_ = false;
};

void Listener::incomingConnection(qintptr socket) {
    owner_.adopt(socket);
}

SocketConnection::SocketConnection(ConnectionAdmission::Id id, const ConnectionAdmission::Waiting& waiting,
                                   Serving& owner)
    : id_(id), socket_(waiting.socket), owner_(owner), http_(owner.responder(), owner.limits(), waiting.accepted) {}

SocketConnection::~SocketConnection() {
    if (!closed_) close_socket(socket_);
}

void SocketConnection::start() {
    prepare_socket(socket_);
    serve();  // under load the request is often there already
}

// The notifiers are only switched off here: this may run inside one of their own signals. They go
// with the connection, which its owner deletes later.
void SocketConnection::finish() {
    if (closed_) return;
    closed_ = true;
    watch(read_notifier_, QSocketNotifier::Read, false);
    watch(write_notifier_, QSocketNotifier::Write, false);
    close_socket(socket_);
    owner_.retire(this);
}

// A client that went away ends the connection without an error, also in the middle of the reply.
void SocketConnection::serve() {
    char buffer[READ_CHUNK];
    for (;;) {
        const HttpConnection::Phase phase = http_.phase();
        if (phase != reported_) {
            reported_ = phase;
            owner_.moved(id_, phase);
        }
        if (phase == HttpConnection::Phase::done) return finish();
        if (phase == HttpConnection::Phase::replying) {
            const std::string_view rest = http_.unsent();
            const SocketIo io = send_some(socket_, rest.data(), rest.size());
            if (io.status == SocketIo::Status::closed) return finish();
            if (io.status == SocketIo::Status::would_block) return wait_for(QSocketNotifier::Write);
            http_.sent(io.bytes, owner_.now());
        } else {
            const SocketIo io = receive_some(socket_, buffer, sizeof buffer);
            if (io.status == SocketIo::Status::closed) return finish();
            if (io.status == SocketIo::Status::would_block) return wait_for(QSocketNotifier::Read);
            http_.received(std::string_view(buffer, io.bytes), owner_.now());
        }
    }
}

void SocketConnection::wait_for(QSocketNotifier::Type type) {
    watch(read_notifier_, QSocketNotifier::Read, type == QSocketNotifier::Read);
    watch(write_notifier_, QSocketNotifier::Write, type == QSocketNotifier::Write);
}

void SocketConnection::watch(std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool on) {
    if (!on) {
        if (notifier) notifier->setEnabled(false);
        return;
    }
    if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(socket_, type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { serve(); });
    }
    notifier->setEnabled(true);
}

}  // namespace

// What the serving thread shares with its owner: the loop to quit.
struct HttpListener::Loop {
    std::mutex mutex;
    QEventLoop* events = nullptr;  // valid while the thread runs it
    bool stopped = false;
};

HttpListener::HttpListener(Responder responder, const ServerLimits& limits)
    : thread_(std::make_unique<WorkerThread>("overlay-server", WorkerThread::Seconds(CLOSE_JOIN_SECONDS))),
      loop_(std::make_shared<Loop>()) {
    auto bound = std::make_shared<std::promise<int>>();
    std::future<int> port = bound->get_future();
    thread_->start(
        [responder = std::move(responder), limits, bound, loop = loop_](const WorkerThread::Events&) mutable {
            // The loop first: it gives this thread the event dispatcher that the sockets need.
            QEventLoop events;
            std::optional<Serving> serving;
            try {
                serving.emplace(std::move(responder), limits);
                if (!serving->listen()) throw ConnectionError("overlay_server_bind_failed");
            } catch (...) {
                bound->set_exception(std::current_exception());
                return;
            }
            {
                std::lock_guard hold(loop->mutex);
                loop->events = &events;
            }
            bound->set_value(serving->port());
            // A quit posted before the loop runs is handled as soon as it does.
            events.exec();
            std::lock_guard hold(loop->mutex);
            loop->events = nullptr;
        });
    if (port.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        close();
        throw ConnectionError("overlay_server_bind_failed");
    }
    try {
        port_ = port.get();
    } catch (...) {
        close();
        throw;
    }
}

HttpListener::~HttpListener() {
    close();
}

void HttpListener::close() {
    {
        std::lock_guard hold(loop_->mutex);
        if (loop_->stopped) return;
        loop_->stopped = true;
        if (QEventLoop* events = loop_->events)
            QMetaObject::invokeMethod(
                events, [events] { events->quit(); }, Qt::QueuedConnection);
    }
    // A thread that misses the limit is left to end on its own; it holds only the responder, which
    // owns what it reads.
    thread_->close();
}

}  // namespace lumarest
