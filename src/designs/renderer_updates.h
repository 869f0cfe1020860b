#pragma once
// Asks the club site once a minute, and whenever the operator asks, whether a newer design has been
// published; downloads, verifies and installs it into the design store and offers it. Never applies
// a design: results go to `notify`, which hands them to the coordinator.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QSslConfiguration>

#include "core/clock.h"
#include "core/event.h"
#include "designs/release.h"
#include "designs/renderer_update_worker.h"

namespace lumarest {

class RendererStore;
class WorkerThread;

inline constexpr const char* RENDERER_CURRENT_TEXT = "Оформление актуально";
inline constexpr const char* RENDERER_READY_TEXT = "Подготовлено новое оформление";
inline constexpr const char* RENDERER_FAILED_TEXT = "Нет проверенного обновления. Рабочее оформление сохранено";

struct RendererResult {
    std::string text;
    std::optional<std::string> current;  // the revision in use, when nothing is newer
    std::optional<Release> release;      // the release that is ready
};

// (address, byte limit, stop flag) -> the body's bytes.
using RendererFetch = std::function<std::string(const std::string&, std::size_t, const Event&)>;

struct RendererUpdatesOptions {
    std::string origin;  // default: the site origin of the build
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    MonotonicClock clock;  // default: the steady clock
    RendererFetch fetch;   // default: `RendererUpdates::download`
    double interval = 60.0;
};

class RendererUpdates : public RendererUpdateWorker {
public:
    static constexpr double BODY_SECONDS = 8.0;
    static constexpr double CLOSE_JOIN_SECONDS = 4.0;

    using Notify = std::function<void(const RendererResult&)>;

    using Options = RendererUpdatesOptions;

    RendererUpdates(RendererStore& store, Notify notify, Options options = {});
    ~RendererUpdates() override;
    RendererUpdates(const RendererUpdates&) = delete;
    RendererUpdates& operator=(const RendererUpdates&) = delete;

    // GET of `address` on the site's design folder, at most `limit` bytes, no redirects. Fails with
    // ValueError (the download texts), InterruptedError (stopped, or the body took too long), or
    // the HTTP client's errors.
    std::string download(const std::string& address, std::size_t limit, const Event& stop) const;
    // One check; fails with the reason, which `run` turns into the generic failure text.
    RendererResult check();
    // The worker's loop, until stop.
    void run();
    void start() override;
    // Asks for a check now (the window thread's "check" button).
    void request_check() override;
    // Stops the worker, cancelling a download, and waits at most CLOSE_JOIN_SECONDS for it; false
    // when it missed that limit.
    bool close() override;

private:
    struct State;
    std::unique_ptr<WorkerThread> thread_;
    std::shared_ptr<State> state_;
};

}  // namespace lumarest
