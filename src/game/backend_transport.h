#pragma once
// The program's only channel to the club backend: JSON requests to one verified HTTPS origin
// (plain HTTP only to this machine), one at a time, over one kept connection.
//
//   - Every request ends within TIMEOUT, however the network, a proxy or the server behaves.
//   - A token change or close() cancels the request under way within a tenth of a second, and no
//     answer is ever delivered for a request that was under way then: it fails with
//     "backend_request_cancelled", which wins over a time-out, and both over any other failure.
//   - It never retries, never follows a redirect and never replays a request.
//
// Errors raised by the transport itself (their texts):
//   ValueError       "invalid_backend_origin", "https_backend_required", "verified_tls_required"
//                    (construction), "invalid_backend_path", "backend_response_too_large"
//   RuntimeError     "device_not_paired"
//   RequestCancelled "backend_request_cancelled"
//   TimeoutError     "backend_request_timeout"
//   HttpStatusError  "backend_http_error", with the status `code` and the answer's `headers`
// Connection, proxy and TLS failures reach the caller as ConnectionError, a body shorter than
// announced as ConnectionError "http_incomplete_read", an answer that is not JSON as ValueError.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QSslConfiguration>
#include <QUrl>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_text.h"
#include "credentials/credential_store.h"

namespace lumarest {

struct BackendTransportOptions {
    // TLS settings for every connection; default: the platform's client settings and trust store.
    std::optional<QSslConfiguration> tls;
    // Monotonic seconds; default: the system's monotonic clock.
    MonotonicClock clock;
    // Real seconds after which a request ends whatever `clock` says; default: the time left to its
    // deadline (see HttpClientOptions).
    double backstop_seconds = 0;
    // Where the token is read from; default: this computer's credential store.
    std::optional<CredentialStore> credentials;
    // Which proxy a request takes; default: the environment, then the system's settings.
    ProxyResolver proxy;
};

class BackendTransport {
public:
    static constexpr double TIMEOUT = 3.0;           // seconds for a whole request
    static constexpr qint64 MAX_RESPONSE = 1048576;  // largest answer body, in bytes
    static constexpr double IDLE_SECONDS = 15.0;     // a kept connection idle longer is not reused

    // `url` is the backend origin (a path in it prefixes every request path); `account` the
    // credential account of the device token, which `load_stored_token` reads. Fails with the origin
    // codes, or with "unsupported_credential_platform" on a platform without a credential store
    // (the store itself is not asked here).
    BackendTransport(const std::string& url, std::string account, BackendTransportOptions options = {});
    ~BackendTransport();
    BackendTransport(const BackendTransport&) = delete;
    BackendTransport& operator=(const BackendTransport&) = delete;

    // The origin as given, without trailing "/".
    const std::string& url() const { return url_; }
    const std::string& account() const { return account_; }

    // Reads the stored token into memory, unless a token was set or the transport closed meanwhile.
    // Waits as long as the credential store does (a locked keyring's unlock prompt), with no lock of
    // the transport held, so `close` and `set_token` never wait for it: call it on the worker thread.
    // Fails with the credential store's error.
    void load_stored_token();
    // The token held in memory; none until loaded or set. Any thread.
    std::optional<std::string> token() const;
    // Replaces the token in memory only (never in the credential store); a different value
    // cancels the request under way. Any thread.
    void set_token(std::optional<std::string> token);

    // Sends `body` (POST) or nothing (GET; also for a null body) to the origin followed by `path`
    // and returns the answer's JSON value. `authenticated` adds the token as a bearer credential.
    // Requests run strictly one after another; call from a worker thread, not the window thread.
    json request(const std::string& path, const std::optional<json>& body = std::nullopt, bool authenticated = true);

    // Cancels the request under way; every later request fails with "backend_request_cancelled".
    // Any thread.
    void close();

private:
    // Fails when the transport was closed or its generation moved on since `generation`.
    void check_generation(unsigned long long generation) const;
    // The client of the calling thread (made on first use there).
    HttpClient& client_for_this_thread();
    // Under the state lock: the next request starts on a new connection, and the one under way ends.
    void discard_connection();

    std::string url_;
    std::string account_;
    QUrl origin_;
    QSslConfiguration tls_;
    MonotonicClock clock_;
    double backstop_seconds_ = 0;
    ProxyResolver proxy_;
    CredentialStore credentials_;

    std::mutex request_mutex_;
    mutable std::recursive_mutex state_mutex_;
    std::optional<std::string> token_;
    bool token_set_ = false;  // by set_token, which a later load of the stored token leaves alone
    unsigned long long generation_ = 0;
    bool closed_ = false;
    bool active_ = false;
    std::unique_ptr<HttpClient> client_;
    const void* client_thread_ = nullptr;
};

}  // namespace lumarest
