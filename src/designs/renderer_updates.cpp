/*
 * Compares the serial in the site's manifest with the design in use and the one prepared earlier,
 * then takes a newer design from the cache or downloads its bundle for the store to install. The
 * public methods forward to State, which the worker thread shares. The loop runs a check, passes
 * the result to notify and sleeps until the interval ends or wake is set. Whatever goes wrong in a
 * check becomes one generic text there.
 */
#include "designs/renderer_updates.h"

#include <algorithm>

#include "core/errors.h"
#include "core/http_client.h"
#include "core/worker_thread.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"

namespace lumarest {

namespace {

constexpr const char* DESIGN_FOLDER = "/broadcast/design/";
constexpr const char* MANIFEST_PATH = "/broadcast/design/current.json";
constexpr const char* STOPPED = "Загрузка оформления остановлена";
constexpr const char* TOO_LARGE = "Обновление оформления слишком большое";

const json& bundle_of(const json& manifest) {
    return manifest.at("bundle");
}

}  // namespace

// Kept apart from RendererUpdates and shared with the thread's lambda, so a thread that missed the
// join limit still has its state. The store is only referenced and must outlive that thread.
struct RendererUpdates::State {
    State(RendererStore& target, Notify on_result, Options settings,
          std::shared_ptr<WorkerThread::Events> thread_events)
        : store(target), notify(std::move(on_result)), options(std::move(settings)), events(std::move(thread_events)) {
        if (options.origin.empty()) options.origin = std::string(ORIGIN);
        if (!options.clock) options.clock = system_monotonic_clock();
    }

    RendererStore& store;
    Notify notify;
    Options options;
    const std::shared_ptr<WorkerThread::Events> events;
    std::optional<Release> pending;  // the worker's only

    // A fetch from the options replaces download along with its address check and deadline, so it
    // must honour the limit and stop flag itself.
    std::string fetch(const std::string& address, std::size_t limit) const {
        if (options.fetch) return options.fetch(address, limit, events->stop);
        return download(address, limit, events->stop);
    }

    // A file directly in the site's design folder: no other folder, no dot segments, no escapes.
    bool is_design_file_address(const std::string& address) const {
        // The folder ends in a slash, so the origin must match in full. After it "current.json"
        // passes, while "a/b.zip", "%2e" and ".hidden" fail.
        const std::string folder = options.origin + DESIGN_FOLDER;
        if (!address.starts_with(folder)) return false;
        const std::string_view name = std::string_view(address).substr(folder.size());
        return !name.empty() && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == '-';
        });
    }

    std::string download(const std::string& address, std::size_t limit, const Event& stop) const {
        if (!is_design_file_address(address)) throw ValueError("Недопустимый источник оформления");
        if (stop.is_set()) throw InterruptedError("");
        HttpClientOptions client_options;
        client_options.tls = options.tls;
        client_options.clock = options.clock;
        client_options.codes.too_large = TOO_LARGE;
        client_options.codes.incomplete = "renderer_download_incomplete";
        client_options.codes.bad_length = "renderer_download_length_not_a_number";
        HttpClient client(std::move(client_options));

        HttpRequest request;
        const QByteArray encoded = QByteArray::fromStdString(address);
        request.url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
        if (!request.url.isValid()) throw ValueError("Недопустимый источник оформления");
        request.headers = {{"User-Agent", "Ravelto-Renderer/1"}, {"Cache-Control", "no-cache"}};
        request.deadline = options.clock() + BODY_SECONDS;
        request.max_body = static_cast<qint64>(limit);
        request.digits_only_length = true;
        request.check = [&stop] {
            if (stop.is_set()) throw InterruptedError(STOPPED);
        };
        HttpResponse response;
        try {
            response = client.request(request);
        } catch (const HttpStatusError& error) {
            if (error.code >= 300 && error.code < 400) throw ValueError("Адрес обновления оформления изменился");
            throw;
        } catch (const TimeoutError&) {
            // A timeout, such as the 8 seconds of BODY_SECONDS running out, is reported like a
            // stop.
            throw InterruptedError(STOPPED);
        }
        if (response.status != 200) throw ValueError("Обновление оформления недоступно");
        return response.body.toStdString();
    }

    RendererResult check() {
        const json site = manifest(fetch(options.origin + MANIFEST_PATH, MAX_MANIFEST));
        const long long serial = site.at("serial").get<long long>();
        const Release current = store.current();
        // With serial 7 in use, a site at 6 or 7 offers nothing. At 7 the bundle hashes must also
        // agree; the built-in design has no metadata and skips that comparison.
        if (serial <= current.serial) {
            if (serial == current.serial && current.metadata &&
                bundle_of(site).at("sha256") != bundle_of(*current.metadata).at("sha256"))
                throw ValueError("Версия оформления изменилась без нового номера");
            return {RENDERER_CURRENT_TEXT, current.revision, std::nullopt};
        }
        // With 5 in use and 7 prepared, a site that goes back to 6 does not withdraw the offer of
        // 7.
        if (pending && serial < pending->serial) return {RENDERER_READY_TEXT, std::nullopt, pending};
        if (pending && serial == pending->serial && canonical(site) != canonical(*pending->metadata))
            throw ValueError("Подготовленная версия оформления изменилась без нового номера");
        // After a rollback from 8 to 7, previous is 8 and the site may still publish 8; its
        // manifest must then be unchanged.
        if (const auto previous = store.previous(); previous && previous->serial == serial && previous->metadata &&
                                                    canonical(site) != canonical(*previous->metadata))
            throw ValueError("Предыдущая версия оформления изменилась без нового номера");
        std::optional<Release> release;
        try {
            // An intact release on disk, for example after a restart, needs no second download. A
            // damaged or missing one leaves release empty and is fetched below.
            release = store.cached(site);
        } catch (const ValueError&) {
        } catch (const std::filesystem::filesystem_error&) {
        }
        if (!release) {
            const json& bundle = bundle_of(site);
            const std::string archive = fetch(options.origin + bundle.at("url").get<std::string>(),
                                              static_cast<std::size_t>(bundle.at("bytes").get<long long>()));
            if (events->stop.is_set()) throw InterruptedError("");
            release = store.install(site, archive);
        }
        // Set only once the release is verified, so a failed check keeps the earlier offer.
        pending = release;
        return {RENDERER_READY_TEXT, std::nullopt, release};
    }

    void run() {
        while (!events->stop.is_set()) {
            RendererResult result;
            try {
                result = check();
            } catch (...) {
                // A stop during a check lands here too, but the test below then suppresses the
                // notice.
                result = {RENDERER_FAILED_TEXT, std::nullopt, std::nullopt};
            }
            if (!events->stop.is_set() && notify) notify(result);
            // A request made during the check leaves wake set, so this wait ends at once and
            // another check follows. Clearing before the wait would lose that request.
            events->wake->wait(std::chrono::duration<double>(options.interval));
            events->wake->clear();
        }
    }
};

// thread_ is declared before state_ and so is built first, which the call to thread_->events()
// relies on.
RendererUpdates::RendererUpdates(RendererStore& store, Notify notify, Options options)
    : thread_(std::make_unique<WorkerThread>("broadcast-renderer-updates", WorkerThread::Seconds(CLOSE_JOIN_SECONDS))),
      state_(std::make_shared<State>(store, std::move(notify), std::move(options), thread_->events())) {}

RendererUpdates::~RendererUpdates() {
    close();
}

std::string RendererUpdates::download(const std::string& address, std::size_t limit, const Event& stop) const {
    return state_->download(address, limit, stop);
}

RendererResult RendererUpdates::check() {
    return state_->check();
}

void RendererUpdates::run() {
    state_->run();
}

void RendererUpdates::start() {
    thread_->start([state = state_](const WorkerThread::Events&) { state->run(); });
}

void RendererUpdates::request_check() {
    thread_->wake().set();
}

bool RendererUpdates::close() {
    return thread_->close();
}

}  // namespace lumarest
