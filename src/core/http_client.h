#pragma once
// The program's one HTTP client: a blocking request on the caller's thread, run in a local event
// loop over QNetworkAccessManager, with
//   - a whole-request deadline (on the caller's clock and, as a backstop, in real time);
//   - the caller's check run before the request, at least every 100 ms and on interrupt(), so a
//     cancellation ends the request within a tenth of a second;
//   - redirects refused (a 3xx is an HTTP status error like any other non-2xx answer);
//   - a body limit, checked against Content-Length and while reading;
//   - HTTP/1.1 only, no cookies, no cache, no content decoding;
//   - the proxy from the environment first, then the system's settings;
//   - verified TLS only (settings without peer verification are refused);
//   - kept connections reused only while fresh: after a failure, a non-2xx answer, a
//     "Connection: close", a change of proxy, drop_connections(), or more than the idle limit
//     since the last answer, the next request opens a new connection.
//
// Build and use a client on one thread, never the window thread (the local loop runs that
// thread's events); interrupt() and drop_connections() may be called from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QUrl>

#include "core/clock.h"
#include "core/http_headers.h"

class QNetworkAccessManager;

namespace lumarest {

// Whether TLS settings verify the peer's certificate chain; Qt checks the host name whenever it
// verifies the chain, and this client never ignores certificate errors.
bool is_verified_tls(const QSslConfiguration& tls);

struct HttpRequest {
    QByteArray method = "GET";  // GET sends no body; every other method sends `body`
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    double deadline = 0;        // on the client's clock: the request ends by then
    qint64 max_body = 1048576;  // largest body accepted, in bytes
    // A Content-Length other than one header of decimal digits fails the request (ValueError
    // `bad_length`) before the body is read; otherwise Qt's reading of the header counts.
    bool digits_only_length = false;
    std::function<void()> check;  // fails (throws) when the request must end; may be empty
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

// The texts of the errors that the client raises itself, so that each caller reports its own codes.
struct HttpErrorCodes {
    std::string timeout = "http_request_timeout";            // TimeoutError: the deadline passed
    std::string too_large = "http_response_too_large";       // ValueError: the body exceeds max_body
    std::string status = "http_status_error";                // HttpStatusError: a non-2xx answer
    std::string incomplete = "http_incomplete_read";         // ConnectionError: the body ended early
    std::string bad_length = "http_invalid_content_length";  // ValueError: see digits_only_length
};

using ProxyResolver = std::function<QNetworkProxy(const QUrl&)>;

struct HttpClientOptions {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    MonotonicClock clock = system_monotonic_clock();
    // Real seconds after which a request ends whatever `clock` says, a backstop for a clock that
    // stands still; 0: the time left to the request's deadline when it starts.
    double backstop_seconds = 0;
    double idle_seconds = 15.0;  // a kept connection idle for longer is not reused
    HttpErrorCodes codes;
    ProxyResolver proxy;  // empty: proxy_for() over the process environment
};

class HttpClient {
public:
    // Fails with ValueError "verified_tls_required" for TLS settings without verification.
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the whole answer. Fails with the check's error, the
    // errors of HttpErrorCodes, ConnectionError for a connection, proxy or TLS failure, and
    // whatever the proxy resolver raises. The check's error wins over every other failure.
    HttpResponse request(const HttpRequest& request);

    // Runs the running request's check at once (a no-op between requests). Any thread.
    void interrupt();
    // The next request starts on a new connection; on the owning thread between requests, the
    // kept connections are closed at once. Any thread.
    void drop_connections();

private:
    class Exchange;

    HttpClientOptions options_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    Exchange* current_ = nullptr;  // touched on the owning thread only
    std::atomic<bool> drop_{false};
    std::optional<double> last_used_;
    std::optional<QNetworkProxy> last_proxy_;
};

}  // namespace lumarest
