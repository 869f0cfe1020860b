#include "game/graphics_session_loop.h"

#include <cmath>

#include "core/errors.h"
#include "game/backend_transport.h"

namespace lumarest {

namespace {

constexpr const char* KEYRING_WAIT = "Ожидаем хранилище ключей…";

std::shared_ptr<BackendTransport> default_transport(const CredentialStore& credentials) {
    BackendTransportOptions options;
    options.credentials = credentials;
    return std::make_shared<BackendTransport>(LUMAREST_BACKEND_ORIGIN, GRAPHICS_ACCOUNT, std::move(options));
}

}  // namespace

GraphicsSessionLoop::GraphicsSessionLoop(std::filesystem::path root, Publish publish, Status status,
                                         json start_placeholder, Parts parts,
                                         std::shared_ptr<WorkerThread::Events> events)
    : publish_(std::move(publish)),
      status_(std::move(status)),
      start_placeholder_(std::move(start_placeholder)),
      events_(std::move(events)),
      credentials_(parts.credentials ? std::move(*parts.credentials) : platform_credential_store()),
      transport_(parts.transport ? std::move(parts.transport) : default_transport(credentials_)),
      clock_(parts.clock ? std::move(parts.clock) : system_monotonic_clock()),
      backoff_(parts.backoff ? std::move(*parts.backoff) : PollBackoff()),
      pairing_(std::move(root), transport_, credentials_),
      reader_(transport_->url()) {}

void GraphicsSessionLoop::say(const std::string& text) {
    said_ = true;
    status_(text);
}

void GraphicsSessionLoop::tick() {
    if (!token_loaded_) {
        load_token();
        if (interrupted()) return;
    }
    const auto path = pairing_.connection_path();
    if (!path) {
        pairing_.step([this] { return interrupted(); }, [this](const std::string& text) { say(text); });
        return;
    }
    const double start = clock_();
    request_started_.store(start);
    const json envelope = transport_->request(*path);
    if (interrupted()) return;
    const auto rtt = static_cast<long long>(std::floor((clock_() - start) * 1000.0));
    accept_connection(envelope, rtt);
}

// The stored token is read here, on the worker, before the first request: the credential store
// may wait a minute for an unlock prompt that nobody answers, and the main tab says so meanwhile.
// A failed read fails the attempt, and the next one reads again.
void GraphicsSessionLoop::load_token() {
    say(KEYRING_WAIT);
    transport_->load_stored_token();
    token_loaded_ = true;
}

void GraphicsSessionLoop::accept_connection(const json& envelope, long long rtt_ms) {
    const auto reading =
        with_reader([&](ConnectionReader& reader) { return reader.accept_connection(envelope, rtt_ms); });
    switch (reading.kind) {
        case ConnectionReader::Reading::Kind::ignored:
            return;
        case ConnectionReader::Reading::Kind::unusable:
            on_state_(reading.record, reading.rtt_ms);
            publish_(reading.state);
            say(reading.status);
            return;
        case ConnectionReader::Reading::Kind::taken:
            publish_(reading.state);
            on_state_(reading.record, reading.rtt_ms);
            last_contact_ = clock_();
            say(reading.status);
            return;
    }
}

void GraphicsSessionLoop::invalidate(bool revoked, bool preserve_roles) {
    const auto invalidation =
        with_reader([&](ConnectionReader& reader) { return reader.invalidate(revoked, preserve_roles); });
    if (invalidation.first_refusal) on_revoke_();
    on_state_(json(), 0);
    publish_(invalidation.state);
}

double GraphicsSessionLoop::poll() {
    try {
        tick();
        return backoff_.success();
    } catch (const std::exception& error) {
        return failed(error);
    } catch (...) {
        return failed(RuntimeError("unknown_failure"));
    }
}

double GraphicsSessionLoop::failed(const std::exception& error) {
    if (interrupted()) return PollBackoff::NORMAL;
    const auto* status_error = dynamic_cast<const HttpStatusError*>(&error);
    const int code = status_error ? status_error->code : 0;
    const double delay = backoff_.failed(error);
    const bool refused = code == 401 || code == 403;
    invalidate(refused, true);
    if (code == 404) pairing_.forget_code();
    say(with_reader([&](ConnectionReader& reader) { return reader.failure_text(refused, delay); }));
    return delay;
}

void GraphicsSessionLoop::start_over() {
    re_pair_.clear();
    pairing_.unpair();
    token_loaded_ = true;  // the stored token stays unused until a new pairing replaces it
    with_reader([this](ConnectionReader& reader) { reader.start_over(start_placeholder_); });
    publish_(start_placeholder_);
}

void GraphicsSessionLoop::run() {
    while (!events_->stop.is_set()) {
        double delay = PollBackoff::NORMAL;
        try {
            if (re_pair_.is_set()) start_over();
            said_ = false;
            delay = poll();
            // Stopped meanwhile (also long after a join that this thread missed): nothing more.
            if (events_->stop.is_set()) break;
            if (!last_contact_ || clock_() - *last_contact_ > CONTACT_LIMIT_SECONDS) {
                invalidate(false, true);
                // Only an ignored answer (older than the last one) says nothing; the last text
                // would still claim a live game while the overlay shows contact lost.
                if (!said_ && !interrupted())
                    say(with_reader([](ConnectionReader& reader) { return reader.contact_lost_text(); }));
            }
        } catch (const std::exception&) {
            // A callback failed outside an attempt; the held state stays and the next pass retries.
        }
        events_->wake->wait(std::chrono::duration<double>(delay));
        events_->wake->clear();
    }
}

void GraphicsSessionLoop::stop() {
    events_->stop.set();
    transport_->close();
}

std::optional<double> GraphicsSessionLoop::request_started() const {
    const double started = request_started_.load();
    if (std::isnan(started)) return std::nullopt;
    return started;
}

}  // namespace lumarest
