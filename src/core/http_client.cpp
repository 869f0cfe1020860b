#include "core/http_client.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include "core/errors.h"
#include "core/proxy_settings.h"

namespace lumarest {

namespace {

constexpr int TICK_MS = 100;
constexpr qint64 READ_PIECE = 65536;

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

HttpHeaders headers_of(const QNetworkReply& reply) {
    HttpHeaders headers;
    for (const auto& [name, value] : reply.rawHeaderPairs()) headers.add(name.toStdString(), value.toStdString());
    return headers;
}

bool same_proxy(const QNetworkProxy& a, const QNetworkProxy& b) {
    return a.type() == b.type() && a.hostName() == b.hostName() && a.port() == b.port() && a.user() == b.user() &&
           a.password() == b.password() && a.rawHeader("Proxy-Authorization") == b.rawHeader("Proxy-Authorization");
}

// CR, LF or NUL in a header would end it early and let the rest pass as headers of its own.
bool is_safe_header_text(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// The announced length from the header's own bytes: -1 without one, the largest number for digits
// beyond it. Fails with ValueError `bad_length` for anything but one header of decimal digits.
qint64 digits_only_length(const QNetworkReply& reply, const std::string& bad_length) {
    std::optional<QByteArray> value;
    for (const auto& [name, text] : reply.rawHeaderPairs()) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
        if (value) throw ValueError(bad_length);
        value = text;
    }
    if (!value) return -1;
    if (value->isEmpty()) throw ValueError(bad_length);
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 length = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') throw ValueError(bad_length);
        const int digit = c - '0';
        length = length > (most - digit) / 10 ? most : length * 10 + digit;
    }
    return length;
}

bool announces_close(const QNetworkReply& reply) {
    return reply.rawHeader("Connection").toLower().contains("close");
}

}  // namespace

bool is_verified_tls(const QSslConfiguration& tls) {
    const QSslSocket::PeerVerifyMode mode = tls.peerVerifyMode();
    // AutoVerifyPeer means VerifyPeer for a client socket.
    return mode == QSslSocket::VerifyPeer || mode == QSslSocket::AutoVerifyPeer;
}

// One request's wait: its reply, its timers and the first failure that ended it.
class HttpClient::Exchange {
public:
    Exchange(const HttpClientOptions& options, const HttpRequest& request) : options_(options), request_(request) {}

    HttpResponse run(QNetworkReply& reply) {
        reply_ = &reply;
        reply.setReadBufferSize(READ_PIECE);
        QObject::connect(&reply, &QNetworkReply::metaDataChanged, &loop_,
                         [this] { guarded([this] { on_headers(); }); });
        QObject::connect(&reply, &QIODevice::readyRead, &loop_, [this] { guarded([this] { read_available(); }); });
        QObject::connect(&reply, &QNetworkReply::finished, &loop_, &QEventLoop::quit);

        QTimer tick;
        tick.setInterval(TICK_MS);
        QObject::connect(&tick, &QTimer::timeout, &loop_, [this] { run_check(); });
        tick.start();
        // Real time as a backstop for a clock that does not move.
        QTimer backstop;
        backstop.setSingleShot(true);
        QObject::connect(&backstop, &QTimer::timeout, &loop_,
                         [this] { fail(std::make_exception_ptr(TimeoutError(options_.codes.timeout))); });
        const double left =
            options_.backstop_seconds > 0 ? options_.backstop_seconds : request_.deadline - options_.clock();
        backstop.start(int(std::clamp(std::ceil(left * 1000.0), 1.0, 86400000.0)));

        if (!failure_ && !reply.isFinished()) loop_.exec(QEventLoop::ExcludeUserInputEvents);
        tick.stop();
        backstop.stop();
        QObject::disconnect(&reply, nullptr, &loop_, nullptr);
        // Aborted here rather than inside one of the reply's own signals, which Qt does not expect.
        if (failure_ && !reply.isFinished()) reply.abort();
        if (!failure_) guarded([this] { finish(); });
        reply_ = nullptr;
        if (failure_) std::rethrow_exception(failure_);
        return std::move(response_);
    }

    // Whether the answer said that the server closes the connection.
    bool closes() const { return closes_; }

    // The caller's check and the deadline; the first failure ends the wait.
    void run_check() {
        guarded([this] {
            if (request_.check) request_.check();
            if (options_.clock() >= request_.deadline) throw TimeoutError(options_.codes.timeout);
        });
    }

private:
    template <typename F>
    void guarded(F&& step) {
        if (failure_) return;
        try {
            step();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void fail(std::exception_ptr failure) {
        if (failure_) return;
        failure_ = std::move(failure);
        loop_.quit();
    }

    void on_headers() {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        response_.status = status.toInt();
        // A refused answer is reported without reading its body.
        if (!is_success(response_.status))
            throw HttpStatusError(options_.codes.status, response_.status, headers_of(*reply_));
        if (request_.digits_only_length) {
            expected_ = digits_only_length(*reply_, options_.codes.bad_length);
        } else if (const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader); length.isValid()) {
            expected_ = length.toLongLong();
        }
        if (expected_ > request_.max_body) throw ValueError(options_.codes.too_large);
    }

    // Reads what has arrived, never more than one byte beyond the limit.
    void read_available() {
        while (reply_->bytesAvailable() > 0) {
            const qint64 room = request_.max_body + 1 - response_.body.size();
            const QByteArray piece = reply_->read(std::min(READ_PIECE, room));
            if (piece.isEmpty()) break;
            response_.body += piece;
            if (response_.body.size() > request_.max_body) throw ValueError(options_.codes.too_large);
        }
    }

    void finish() {
        on_headers();
        read_available();
        const bool short_body = expected_ >= 0 && response_.body.size() < expected_;
        if (reply_->error() != QNetworkReply::NoError) {
            if (response_.status && short_body) throw ConnectionError(options_.codes.incomplete);
            if (reply_->error() == QNetworkReply::TimeoutError) throw TimeoutError(options_.codes.timeout);
            throw ConnectionError(reply_->errorString().toStdString());
        }
        if (!response_.status) throw ConnectionError("no HTTP answer");
        if (short_body) throw ConnectionError(options_.codes.incomplete);
        response_.headers = headers_of(*reply_);
        closes_ = announces_close(*reply_);
    }

    const HttpClientOptions& options_;
    const HttpRequest& request_;
    QNetworkReply* reply_ = nullptr;
    QEventLoop loop_;
    std::exception_ptr failure_;
    HttpResponse response_;
    qint64 expected_ = -1;
    bool closes_ = false;
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), manager_(std::make_unique<QNetworkAccessManager>()) {
    if (!is_verified_tls(options_.tls)) throw ValueError("verified_tls_required");
    if (!options_.clock) options_.clock = system_monotonic_clock();
    if (!options_.proxy) options_.proxy = [](const QUrl& url) { return proxy_for(url); };
}

HttpClient::~HttpClient() = default;

void HttpClient::interrupt() {
    QMetaObject::invokeMethod(
        manager_.get(),
        [this] {
            if (current_) current_->run_check();
        },
        Qt::QueuedConnection);
}

void HttpClient::drop_connections() {
    // On the owning thread between requests the connections can go at once; elsewhere the next
    // request drops them, since the manager may only be used on its own thread.
    if (QThread::currentThread() == manager_->thread() && !current_) {
        drop_ = false;
        manager_->clearConnectionCache();
        return;
    }
    drop_ = true;
}

namespace {

// A request body that Qt can read once and never rewind.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data_.size() - position_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 limit) override {
        if (position_ >= data_.size()) return -1;
        const qint64 count = std::min(limit, data_.size() - position_);
        std::memcpy(out, data_.constData() + position_, static_cast<std::size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 position_ = 0;
};

}  // namespace

HttpResponse HttpClient::request(const HttpRequest& request) {
    const auto run_check = [&] {
        if (request.check) request.check();
    };
    try {
        run_check();
        if (options_.clock() >= request.deadline) throw TimeoutError(options_.codes.timeout);

        const QNetworkProxy proxy = options_.proxy(request.url);
        const bool idle = last_used_ && options_.clock() - *last_used_ > options_.idle_seconds;
        const bool proxy_changed = last_proxy_ && !same_proxy(*last_proxy_, proxy);
        if (drop_.exchange(false) || idle || proxy_changed) manager_->clearConnectionCache();
        last_proxy_ = proxy;
        manager_->setProxy(proxy);

        QNetworkRequest outgoing(request.url);
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        outgoing.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        outgoing.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        outgoing.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        outgoing.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        outgoing.setSslConfiguration(options_.tls);
        // Set here, Qt neither asks for compressed answers nor decodes them: the limit is on the
        // bytes that arrive.
        outgoing.setRawHeader("Accept-Encoding", "identity");
        for (const auto& [name, value] : request.headers) {
            if (!is_safe_header_text(name) || !is_safe_header_text(value)) throw ValueError("invalid_header_value");
            outgoing.setRawHeader(name, value);
        }
        // A plain-HTTP request through a proxy carries the proxy's credentials itself; CONNECT
        // carries them for TLS destinations.
        if (proxy.type() == QNetworkProxy::HttpProxy && request.url.scheme() == QStringLiteral("http") &&
            proxy.hasRawHeader("Proxy-Authorization"))
            outgoing.setRawHeader("Proxy-Authorization", proxy.rawHeader("Proxy-Authorization"));

        // Every request, GET included, takes its body from a device that cannot be rewound: Qt
        // then cannot send the request again on a new connection by itself when the server closes
        // before answering, so a request the server may have handled is never replayed.
        OneShotBody body(request.body);
        outgoing.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        outgoing.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
        std::unique_ptr<QNetworkReply> reply(manager_->sendCustomRequest(outgoing, request.method, &body));

        Exchange exchange(options_, request);
        current_ = &exchange;
        struct Clear {
            Exchange*& current;
            ~Clear() { current = nullptr; }
        } clear{current_};
        HttpResponse response = exchange.run(*reply);
        last_used_ = options_.clock();
        if (exchange.closes()) drop_ = true;
        // An answer that completed together with the deadline still counts as late.
        run_check();
        if (options_.clock() >= request.deadline) throw TimeoutError(options_.codes.timeout);
        return response;
    } catch (const TimeoutError&) {
        drop_ = true;
        run_check();  // a cancellation replaces every other failure
        throw;
    } catch (...) {
        drop_ = true;
        run_check();  // a cancellation replaces every other failure, then the deadline does
        if (options_.clock() >= request.deadline) throw TimeoutError(options_.codes.timeout);
        throw;
    }
}

}  // namespace lumarest
