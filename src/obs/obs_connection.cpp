/*
 * Runs a QWebSocket inside an event loop on a worker thread and lets blocking callers meet it
 * through one mutex-guarded State. Socket signals set the flags, fill the inbox and wake
 * `changed`; `open`, `receive` and `close` wait on that condition, while `send` and `close` post
 * calls back to the I/O thread. The socket and loop pointers may be used only under the mutex with
 * `running` true. `close` sets `stopped` once, and that flag together with a posted quit ends the
 * thread.
 */
#include "obs/obs_connection.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <QEventLoop>
#include <QNetworkProxy>
#include <QUrl>
#include <QWebSocket>

#include "core/worker_thread.h"

namespace lumarest {

namespace {

// Rounds up, so a positive timeout shorter than a nanosecond does not turn into no wait. Zero and
// negative values give 0, which tests the condition without sleeping; 0.5 s gives 500000000 ns.
std::chrono::nanoseconds wait_limit(ObsConnection::Seconds timeout) {
    return timeout.count() > 0 ? std::chrono::ceil<std::chrono::nanoseconds>(timeout) : std::chrono::nanoseconds(0);
}

}  // namespace

// Shared with the I/O thread, so that a thread that misses its join still has it.
struct ObsConnection::State {
    std::mutex mutex;
    std::condition_variable changed;
    QWebSocket* socket = nullptr;  // lives on the I/O thread, valid while `running`
    QEventLoop* loop = nullptr;    // likewise
    bool running = false;
    // Not cleared on a disconnect, so a live link is `connected && !closed`.
    bool connected = false;
    bool closed = false;
    bool stopped = false;
    int close_code = 0;
    std::string error;
    std::deque<std::string> inbox;
};

ObsConnection::ObsConnection()
    : state_(std::make_shared<State>()),
      thread_(std::make_unique<WorkerThread>("obs-websocket", Seconds(CLOSE_JOIN_SECONDS))) {}

ObsConnection::~ObsConnection() {
    close(Seconds(1));
}

std::shared_ptr<ObsConnection> ObsConnection::open(int port, Seconds timeout) {
    std::shared_ptr<ObsConnection> connection(new ObsConnection());
    // The thread captures the state and not the connection, so it does not keep the connection
    // alive and the destructor can still run when the last caller lets go.
    const auto state = connection->state_;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));

    connection->thread_->start([state, url](const WorkerThread::Events&) {
        // Built here because a QObject belongs to the thread that creates it; calls queued to
        // these two objects then run on this thread.
        QEventLoop loop;
        QWebSocket socket(QString(), QWebSocketProtocol::VersionLatest);
        socket.setProxy(QNetworkProxy::NoProxy);
        auto deliver = [state](std::string message) {
            std::lock_guard hold(state->mutex);
            state->inbox.push_back(std::move(message));
            state->changed.notify_all();
        };
        QObject::connect(&socket, &QWebSocket::connected, &socket, [state] {
            std::lock_guard hold(state->mutex);
            state->connected = true;
            state->changed.notify_all();
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [deliver](const QString& message) { deliver(message.toUtf8().toStdString()); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [deliver](const QByteArray& message) { deliver(message.toStdString()); });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [state, &socket] {
            std::lock_guard hold(state->mutex);
            state->closed = true;
            state->close_code = static_cast<int>(socket.closeCode());
            state->changed.notify_all();
        });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        constexpr auto failed = &QWebSocket::errorOccurred;
#else
        constexpr auto failed = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
#endif
        // A connection that fails before it opens is reported here, and setting `closed` wakes
        // `open` before its limit. The first error text is kept over later ones.
        QObject::connect(&socket, failed, &socket, [state, &socket](QAbstractSocket::SocketError) {
            std::lock_guard hold(state->mutex);
            state->closed = true;
            if (state->error.empty()) state->error = socket.errorString().toStdString();
            state->changed.notify_all();
        });
        {
            std::lock_guard hold(state->mutex);
            if (state->stopped) {  // closed before the loop could run: nothing to quit later
                state->closed = true;
                state->changed.notify_all();
                return;
            }
            // Published under the same lock that tested `stopped`, so `close` either sees
            // `running` and posts a quit, or has set `stopped` in time for the test above. A quit
            // posted before `exec` starts stays queued until it runs.
            state->socket = &socket;
            state->loop = &loop;
            state->running = true;
            state->changed.notify_all();
        }
        socket.open(url);
        loop.exec();
        // The handlers are cut off first, so signals raised by `abort` cannot change the recorded
        // close code or error.
        QObject::disconnect(&socket, nullptr, nullptr, nullptr);
        socket.abort();
        // The pointers are cleared before `socket` and `loop` are destroyed at the end of this
        // scope, so a caller holding the mutex never posts to a dead object.
        std::lock_guard hold(state->mutex);
        state->socket = nullptr;
        state->loop = nullptr;
        state->running = false;
        state->closed = true;
        state->changed.notify_all();
    });

    std::unique_lock hold(state->mutex);
    const bool settled = state->changed.wait_for(hold, wait_limit(timeout),
                                                 [&] { return state->running && (state->connected || state->closed); });
    if (settled && state->connected && !state->closed) return connection;
    const std::string error = state->error;
    // `close` locks the same non-recursive mutex, so it must be released first.
    hold.unlock();
    connection->close(Seconds(0));
    if (!settled) throw TimeoutError("obs_connect_timeout");
    throw ObsTransportError(error.empty() ? "obs_connection_closed" : error);
}

void ObsConnection::send(const std::string& text) {
    std::lock_guard hold(state_->mutex);
    if (state_->closed || !state_->running) throw ObsTransportError("obs_connection_closed");
    // The mutex stays held while posting, which keeps the I/O thread from tearing the socket down
    // meanwhile. The queued call owns its converted copy of the text, as `text` may be gone when
    // it runs.
    QWebSocket* socket = state_->socket;
    // Posting only queues the call on the I/O thread; it never waits for it.
    QMetaObject::invokeMethod(
        socket,
        [socket, message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))] {
            socket->sendTextMessage(message);
        },
        Qt::QueuedConnection);
}

std::string ObsConnection::receive(Seconds timeout) {
    std::unique_lock hold(state_->mutex);
    // The condition is tested before any sleep, so a zero timeout still takes a message already
    // queued. With two messages queued at a disconnect, two calls return them and the third
    // throws.
    if (!state_->changed.wait_for(hold, wait_limit(timeout), [&] { return !state_->inbox.empty() || state_->closed; }))
        throw TimeoutError("obs_receive_timeout");
    if (state_->inbox.empty()) throw ObsTransportError(state_->error.empty() ? "obs_connection_closed" : state_->error);
    std::string message = std::move(state_->inbox.front());
    state_->inbox.pop_front();
    return message;
}

void ObsConnection::close(Seconds timeout) {
    std::unique_lock hold(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    if (state_->running && state_->connected && !state_->closed) {
        QWebSocket* socket = state_->socket;
        QMetaObject::invokeMethod(
            socket, [socket] { socket->close(); }, Qt::QueuedConnection);
        // Waiting releases the mutex, which the `disconnected` handler needs to set `closed`. The
        // result is ignored: after a timeout the quit below leads to `abort`.
        state_->changed.wait_for(hold, wait_limit(timeout), [&] { return state_->closed; });
    }
    // Only this call ends the I/O thread. One that has not reached its loop yet sees `stopped` and
    // does not enter it.
    if (state_->running) {
        QEventLoop* loop = state_->loop;
        QMetaObject::invokeMethod(
            loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
    }
    // The I/O thread takes this mutex in its last step, so holding it during the join would block
    // that thread.
    hold.unlock();
    thread_->close();
}

int ObsConnection::close_code() const {
    std::lock_guard hold(state_->mutex);
    return state_->closed ? state_->close_code : 0;
}

}  // namespace lumarest
