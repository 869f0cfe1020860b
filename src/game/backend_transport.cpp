/*
 * Sends JSON requests to one backend origin, one at a time, with a bearer token where asked.
 * request_mutex_ serialises the requests, while state_mutex_ guards the token, the client and the
 * generation number; where both are held, request_mutex_ is taken first. A changed token or a
 * close raises the generation and interrupts the running request. Each request remembers the
 * generation it started with and ends as cancelled once the number differs, so an answer obtained
 * with an old token is not returned.
 */
#include "game/backend_transport.h"

#include <QThread>

#include "core/ascii.h"
#include "core/errors.h"
#include "core/proxy_settings.h"
#include "core/url_reference.h"

namespace lumarest {

namespace {

const char* const CANCELLED = "backend_request_cancelled";

// The parts of an origin URL, split by hand so that nothing is normalised before it is checked.
struct Origin {
    std::string scheme;
    std::string host;  // lower case, without IPv6 brackets
    QUrl url;
};

Origin parse_origin(const std::string& url) {
    const auto invalid = [] { return ValueError("invalid_backend_origin"); };
    // A user name, a password, a query or a fragment has no place in the origin.
    if (url.find_first_of("@?#") != std::string::npos) throw invalid();
    const UrlParts parts = split_url(url);
    if (!parts.scheme || !parts.authority) throw invalid();
    Origin origin;
    origin.scheme = *parts.scheme;
    if (origin.scheme != "http" && origin.scheme != "https") throw invalid();
    const Authority authority = split_authority(*parts.authority);
    if (!authority.valid || authority.host.empty()) throw invalid();
    origin.host = ascii_lower(authority.host);
    if (const std::string port = authority.port.value_or(""); !port.empty()) {
        // At most five digits keeps std::stoi in range: 99999 converts and is then refused as
        // above 65535. An empty port, as in "host:", counts as none.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) throw invalid();
        if (std::stoi(port) > 65535) throw invalid();
    }
    origin.url = QUrl(QString::fromStdString(url), QUrl::StrictMode);
    if (!origin.url.isValid() || origin.url.host().isEmpty()) throw invalid();
    return origin;
}

bool is_loopback_name(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

}  // namespace

BackendTransport::BackendTransport(const std::string& url, std::string account, BackendTransportOptions options)
    : url_(url),
      account_(std::move(account)),
      credentials_(options.credentials ? std::move(*options.credentials) : platform_credential_store()) {
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    const Origin origin = parse_origin(url_);
    if (origin.scheme == "http" && !is_loopback_name(origin.host)) throw ValueError("https_backend_required");
    tls_ = options.tls ? *options.tls : QSslConfiguration::defaultConfiguration();
    if (!is_verified_tls(tls_)) throw ValueError("verified_tls_required");
    origin_ = origin.url;
    clock_ = options.clock ? std::move(options.clock) : system_monotonic_clock();
    backstop_seconds_ = options.backstop_seconds;
    proxy_ = std::move(options.proxy);
    credentials_.check_available();
}

BackendTransport::~BackendTransport() = default;

// Reads the store before taking the lock, so a slow read blocks nobody. A token set in the
// meantime wins, even an empty one, because token_set_ records the call and not the value.
void BackendTransport::load_stored_token() {
    std::optional<std::string> stored = credentials_.read_token(account_);
    std::lock_guard lock(state_mutex_);
    if (closed_ || token_set_) return;
    token_ = std::move(stored);
}

std::optional<std::string> BackendTransport::token() const {
    std::lock_guard lock(state_mutex_);
    return token_;
}

void BackendTransport::set_token(std::optional<std::string> token) {
    std::lock_guard lock(state_mutex_);
    token_set_ = true;
    // Setting the same token again must not cancel a running request.
    if (token == token_) return;
    token_ = std::move(token);
    ++generation_;
    discard_connection();
}

void BackendTransport::close() {
    std::lock_guard lock(state_mutex_);
    closed_ = true;
    ++generation_;
    discard_connection();
}

// Call with state_mutex_ held: it reads client_ and active_, which a request on another thread
// changes.
void BackendTransport::discard_connection() {
    if (!client_) return;
    client_->drop_connections();
    if (active_) client_->interrupt();
}

void BackendTransport::check_generation(unsigned long long generation) const {
    std::lock_guard lock(state_mutex_);
    if (closed_ || generation_ != generation) throw RequestCancelled(CANCELLED);
}

// Keeps one client for as long as requests come from the same thread, and builds a new one when
// the thread changes. Call with request_mutex_ held.
HttpClient& BackendTransport::client_for_this_thread() {
    const void* thread = QThread::currentThread();
    {
        std::lock_guard lock(state_mutex_);
        if (client_ && client_thread_ == thread) return *client_;
    }
    HttpClientOptions options;
    options.tls = tls_;
    options.clock = clock_;
    options.backstop_seconds = backstop_seconds_;
    options.idle_seconds = IDLE_SECONDS;
    options.codes.timeout = "backend_request_timeout";
    options.codes.too_large = "backend_response_too_large";
    options.codes.status = "backend_http_error";
    options.proxy = proxy_;
    auto fresh = std::make_unique<HttpClient>(std::move(options));
    std::unique_ptr<HttpClient> stale;
    {
        // The old client is destroyed on return, after this lock is released.
        std::lock_guard lock(state_mutex_);
        stale = std::move(client_);
        client_ = std::move(fresh);
        client_thread_ = thread;
    }
    // Only the thread holding the request lock replaces the client, so it stays valid here.
    return *client_;
}

json BackendTransport::request(const std::string& path, const std::optional<json>& body, bool authenticated) {
    // The path must stay a path of this origin.
    const auto invalid_path = [] { return ValueError("invalid_backend_path"); };
    // "/v1/state?x=1" passes; "v1", "//v1" and "/v1#top" do not.
    if (path.empty() || path.front() != '/' || path.rfind("//", 0) == 0 ||
        path.find_first_of("\\#") != std::string::npos)
        throw invalid_path();
    // Printable ASCII only: nothing that could end the request line or need encoding first.
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) throw invalid_path();
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url_ + path), QUrl::StrictMode);
    if (!target.isValid() || target.scheme() != origin_.scheme() ||
        target.host(QUrl::FullyEncoded) != origin_.host(QUrl::FullyEncoded) || target.port() != origin_.port() ||
        target.hasFragment())
        throw invalid_path();

    std::lock_guard request_lock(request_mutex_);
    unsigned long long generation;
    std::optional<std::string> token;
    {
        std::lock_guard lock(state_mutex_);
        if (closed_) throw RequestCancelled(CANCELLED);
        // Token and generation are copied under one lock, so they belong together. A request that
        // waited its turn gets the newest token.
        generation = generation_;
        token = token_;
    }

    HttpRequest outgoing;
    outgoing.url = target;
    outgoing.headers.emplace_back("Content-Type", "application/json");
    if (authenticated) {
        if (!token) throw RuntimeError("device_not_paired");
        outgoing.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *token));
    }
    if (body && !body->is_null()) {
        outgoing.method = "POST";
        outgoing.body = QByteArray::fromStdString(write_json(*body, JsonStyle::spaced_ascii()));
    }
    // Counted from here, so waiting for an earlier request uses up none of the time.
    outgoing.deadline = clock_() + TIMEOUT;
    outgoing.max_body = MAX_RESPONSE;
    outgoing.check = [this, generation] { check_generation(generation); };

    HttpClient& client = client_for_this_thread();
    {
        // Checking and setting active_ under one lock leaves no gap: a token change before it
        // fails the check, and one after it finds active_ set and interrupts the client.
        // check_generation locks state_mutex_ again, so that mutex must be recursive.
        std::lock_guard lock(state_mutex_);
        check_generation(generation);
        active_ = true;
    }
    // Clears active_ on exceptions as well, and before request_lock is released, so it cannot
    // clear the flag of the next request.
    struct Inactive {
        BackendTransport& transport;
        ~Inactive() {
            std::lock_guard lock(transport.state_mutex_);
            transport.active_ = false;
        }
    } inactive{*this};

    // The client runs the check after any failure, so a cancellation replaces it.
    const HttpResponse response = client.request(outgoing);
    check_generation(generation);
    json value = parse_json(std::string_view(response.body.constData(), std::size_t(response.body.size())));
    // Repeated because the token may change while the body is parsed.
    check_generation(generation);
    return value;
}

}  // namespace lumarest
