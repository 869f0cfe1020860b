#include "http_listener.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QEventLoop>
#include <QTimer>

#include "core/errors.h"
#include "core/worker_thread.h"
#include "server/socket_io.h"

namespace lumarest {

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{16} * 1024;
// A request body is read and dropped before closing (so that the client reads the reply rather
// than a reset) only up to this size.
constexpr std::size_t MAX_DRAINED_BODY = std::size_t{64} * 1024;
constexpr std::size_t SMALL_BODY = std::size_t{64} * 1024;

class Connections;

// One client connection on a raw descriptor: read the head, write the reply, close. Notifiers
// are made only when the socket is not ready at once.
class Connection : public QObject {
public:
    Connection(qintptr socket, double accepted, Connections& owner);
    ~Connection() override;

    void start();
    void finish();
    double deadline() const { return deadline_; }
    double started() const { return started_; }

    // Where the owner lists this connection among those that may be dropped to make room, if it does.
    struct Place {
        std::list<Connection*>* list = nullptr;
        std::list<Connection*>::iterator at;
    };
    Place place;

private:
    void readable();
    void on_head(const HeadParse& parse);
    void reply(const ServerReply& reply);
    void pump();
    void watch(std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool on);
    void touch();

    qintptr socket_;
    Connections& owner_;
    double started_;
    double end_of_life_;
    double deadline_;
    std::unique_ptr<QSocketNotifier> read_notifier_;
    std::unique_ptr<QSocketNotifier> write_notifier_;
    std::string received_;
    bool replying_ = false;
    bool written_ = false;
    bool closed_ = false;
    std::string head_;
    std::shared_ptr<const std::string> body_;
    std::size_t sent_ = 0;  // of head_ and then body_
    std::size_t body_expected_ = 0;
    std::size_t body_seen_ = 0;
};

class Listener : public QTcpServer {
public:
    explicit Listener(Connections& owner) : owner_(owner) {}

protected:
    void incomingConnection(qintptr socket) override;

private:
    Connections& owner_;
};

class Connections {
public:
    Connections(HttpListener::Responder responder, ServerLimits limits)
        : responder_(std::move(responder)), limits_(std::move(limits)), listener_(*this) {}

    ~Connections() {
        active_.clear();
        for (const Waiting& waiting : waiting_) close_socket(waiting.socket);
    }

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
    const ServerLimits& limits() const { return limits_; }
    double now() const { return limits_.clock(); }
    ServerReply respond(const RequestHead& head) const { return responder_(head); }

    // A descriptor that the listening socket accepted. It is served from the event loop, not
    // here: the listening socket accepts until its queue is empty, and serving at once would let a
    // client that reconnects at once keep that loop going while others wait for their turn.
    void adopt(qintptr socket) {
        waiting_.push_back({socket, now()});
        if (waiting_.size() >= limits_.max_connections) listener_.pauseAccepting();
        schedule_dispatch();
    }

    // A connection whose reply is being written can never be asked to make room.
    void answering(Connection* connection) { place(connection, nullptr); }
    // The reply is out and only a declared body is read away: the client has what it asked for.
    void draining(Connection* connection) { place(connection, &draining_); }

    // Called by a connection that has closed its socket; it is deleted later, outside its own call.
    void retire(Connection* connection) {
        place(connection, nullptr);
        const auto it = active_.find(connection);
        if (it == active_.end()) return;
        retired_.push_back(std::move(it->second));
        active_.erase(it);
        if (!waiting_.empty()) schedule_dispatch();
    }

private:
    struct Waiting {
        qintptr socket;
        double accepted;
    };

    void schedule_dispatch() {
        if (dispatch_scheduled_) return;
        dispatch_scheduled_ = true;
        QMetaObject::invokeMethod(
            &listener_, [this] { dispatch(); }, Qt::QueuedConnection);
    }

    // Starts waiting connections, in the order they were accepted, while there is room or room can
    // be made; the rest stay unread, and with too many of them the listening socket stops
    // accepting, so the system's queue holds further clients.
    void dispatch() {
        retired_.clear();
        while (!waiting_.empty() && (active_.size() < limits_.max_connections || make_room())) {
            const Waiting waiting = waiting_.front();
            waiting_.pop_front();
            start(waiting);
        }
        dispatch_scheduled_ = false;
        if (waiting_.size() < limits_.max_connections) listener_.resumeAccepting();
    }

    // Drops the oldest connection that has not sent its whole head, once it has had
    // HEAD_GRACE_SECONDS, or when there is none the oldest that only has its body read away, so that
    // clients who hold places without asking cannot keep others out. A connection just started is
    // left its grace: its head may be on the way, and connections that took each other's places at
    // once would starve everyone.
    bool make_room() {
        if (without_head_.empty()) {
            if (draining_.empty()) return false;
            draining_.front()->finish();
            return true;
        }
        const double wait = without_head_.front()->started() + HEAD_GRACE_SECONDS - now();
        if (wait <= 0) {
            without_head_.front()->finish();
            return true;
        }
        if (!retry_.isActive()) retry_.start(std::max(1, static_cast<int>(std::ceil(wait * 1000))));
        return false;
    }

    void start(const Waiting& waiting) {
        auto connection = std::make_unique<Connection>(waiting.socket, waiting.accepted, *this);
        Connection* raw = connection.get();
        active_.emplace(raw, std::move(connection));
        place(raw, &without_head_);
        raw->start();
    }

    void place(Connection* connection, std::list<Connection*>* list) {
        Connection::Place& place = connection->place;
        if (place.list) place.list->erase(place.at);
        place.list = list;
        if (list) place.at = list->insert(list->end(), connection);
    }

    void sweep() {
        retired_.clear();
        const double time = now();
        std::vector<Connection*> expired;
        for (const auto& [connection, owned] : active_)
            if (connection->deadline() <= time) expired.push_back(connection);
        for (Connection* connection : expired) connection->finish();
    }

    HttpListener::Responder responder_;
    ServerLimits limits_;
    Listener listener_;
    QTimer sweep_;
    QTimer retry_;  // when the oldest connection without a head has had its grace
    std::unordered_map<Connection*, std::unique_ptr<Connection>> active_;
    std::vector<std::unique_ptr<Connection>> retired_;
    // Those that may be dropped to make room, each in the order connections entered it, so the front
    // has been there longest.
    std::list<Connection*> without_head_;
    std::list<Connection*> draining_;
    std::deque<Waiting> waiting_;
    bool dispatch_scheduled_ = false;
};

void Listener::incomingConnection(qintptr socket) {
    owner_.adopt(socket);
}

// Both limits count from the accept, so time spent waiting for a place counts too.
Connection::Connection(qintptr socket, double accepted, Connections& owner)
    : socket_(socket),
      owner_(owner),
      started_(owner.now()),
      end_of_life_(accepted + owner.limits().max_lifetime_seconds),
      deadline_(std::min(end_of_life_, accepted + owner.limits().head_seconds)) {}

Connection::~Connection() {
    if (!closed_) close_socket(socket_);
}

void Connection::start() {
    prepare_socket(socket_);
    readable();  // under load the request is often there already
}

// The notifiers are only switched off here: this may run inside one of their own signals. They go
// with the connection, which its owner deletes later.
void Connection::finish() {
    if (closed_) return;
    closed_ = true;
    watch(read_notifier_, QSocketNotifier::Read, false);
    watch(write_notifier_, QSocketNotifier::Write, false);
    close_socket(socket_);
    owner_.retire(this);
}

// Progress of the reply renews the idle limit, never beyond the connection's lifetime, so a client
// that reads or sends a byte now and then cannot keep its place for ever.
void Connection::touch() {
    deadline_ = std::min(end_of_life_, owner_.now() + owner_.limits().idle_seconds);
}

void Connection::watch(std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type, bool on) {
    if (!on) {
        if (notifier) notifier->setEnabled(false);
        return;
    }
    if (!notifier) {
        notifier = std::make_unique<QSocketNotifier>(socket_, type);
        if (type == QSocketNotifier::Read)
            connect(notifier.get(), &QSocketNotifier::activated, this, [this] { readable(); });
        else
            connect(notifier.get(), &QSocketNotifier::activated, this, [this] { pump(); });
    }
    notifier->setEnabled(true);
}

void Connection::readable() {
    char buffer[READ_CHUNK];
    for (;;) {
        if (closed_) return;
        if (replying_ && !written_) break;  // what follows the head waits until the reply is out
        const SocketIo io = receive_some(socket_, buffer, sizeof buffer);
        if (io.status == SocketIo::Status::closed) return finish();
        if (io.status == SocketIo::Status::would_block) break;
        if (replying_) {
            // A body after the reply is only read away; it earns no extra time.
            body_seen_ += io.bytes;
            if (written_ && body_seen_ >= body_expected_) return finish();
            continue;
        }
        received_.append(buffer, io.bytes);
        const HeadParse parse = parse_request_head(received_, owner_.limits().max_head);
        if (parse.status != HeadParse::Status::incomplete) {
            on_head(parse);
            if (closed_ || written_) return;
        }
    }
    // Read more only while a head or a declared body is still to come.
    watch(read_notifier_, QSocketNotifier::Read, !replying_ || (written_ && body_seen_ < body_expected_));
}

void Connection::on_head(const HeadParse& parse) {
    switch (parse.status) {
        case HeadParse::Status::incomplete:
            return;
        case HeadParse::Status::too_large:
            return reply(ServerReply::refusal(431));
        case HeadParse::Status::malformed:
            return reply(ServerReply::refusal(400));
        case HeadParse::Status::complete:
            break;
    }
    // A client that waits for "100 Continue" sends no body after a final reply.
    if (!parse.head.expects_continue)
        body_expected_ = std::min(parse.head.content_length.value_or(0), MAX_DRAINED_BODY);
    body_seen_ = received_.size() - parse.length;
    try {
        reply(owner_.respond(parse.head));
    } catch (const std::exception&) {
        finish();
    }
}

void Connection::reply(const ServerReply& reply) {
    replying_ = true;
    owner_.answering(this);
    received_.clear();
    received_.shrink_to_fit();
    head_ = reply_head(reply);
    body_ = reply.body;
    // A small body goes out with the head in one segment.
    if (body_ && body_->size() <= SMALL_BODY) {
        head_ += *body_;
        body_.reset();
    }
    sent_ = 0;
    pump();
}

// Writes as much of the reply as the socket takes; a client that went away ends the connection
// without an error.
void Connection::pump() {
    if (closed_ || !replying_) return;
    touch();
    const std::size_t body_size = body_ ? body_->size() : 0;
    while (sent_ < head_.size() + body_size) {
        const bool in_head = sent_ < head_.size();
        const char* data = in_head ? head_.data() + sent_ : body_->data() + (sent_ - head_.size());
        const std::size_t size = in_head ? head_.size() - sent_ : body_size - (sent_ - head_.size());
        const SocketIo io = send_some(socket_, data, size);
        if (io.status == SocketIo::Status::closed) return finish();
        if (io.status == SocketIo::Status::would_block) return watch(write_notifier_, QSocketNotifier::Write, true);
        sent_ += io.bytes;
    }
    written_ = true;
    body_.reset();
    watch(write_notifier_, QSocketNotifier::Write, false);
    if (body_seen_ >= body_expected_) return finish();
    owner_.draining(this);
    watch(read_notifier_, QSocketNotifier::Read, true);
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
            std::optional<Connections> connections;
            try {
                connections.emplace(std::move(responder), limits);
                if (!connections->listen()) throw ConnectionError("overlay_server_bind_failed");
            } catch (...) {
                bound->set_exception(std::current_exception());
                return;
            }
            {
                std::lock_guard hold(loop->mutex);
                loop->events = &events;
            }
            bound->set_value(connections->port());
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
