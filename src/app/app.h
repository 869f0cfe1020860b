#pragma once
// The coordinator: owns the operator window, builds every component, and is the only code that
// touches widgets. Background threads reach it only through its queue, which a drain on the window
// thread empties every 100 ms. Operator actions run one at a time on the single worker.

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include <QPointer>
#include <QTimer>

#include "app/coordinator_queue.h"
#include "app/main_window.h"
#include "app/single_worker.h"

namespace lumarest {

inline constexpr int DRAIN_PERIOD_MS = 100;
inline constexpr const char* OBS_UNAVAILABLE_TEXT = "OBS недоступен. Проверьте порт и пароль и подключитесь заново";
inline constexpr const char* CHECKING_OBS_TEXT = "Проверяем OBS…";

class App {
public:
    using Result = std::any;
    using Action = std::function<Result()>;
    using Completion = std::function<void(const Result&)>;

    App(MainWindow* window, std::filesystem::path root, std::filesystem::path assets);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Window thread only. Dropped (not queued) while another action is running.
    void submit(Action action, Completion completion, bool show_obs_status = true);
    // Handles every queued message, oldest first, then re-arms itself unless closing.
    void drain();
    // Stops everything in order and destroys the window, which ends the event loop.
    void shutdown();

    // What background callbacks post to; safe from any thread.
    CoordinatorQueue& queue() { return queue_; }

    bool busy() const { return busy_; }
    bool closing() const { return closing_.load(); }
    bool drain_armed() const { return drain_timer_.isActive(); }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& assets() const { return assets_; }

private:
    void arm_drain();
    void refresh_main_actions();
    void schedule_renderer_updates();
    void show_action_error(const std::string& text);

    QPointer<MainWindow> window_;
    std::filesystem::path root_;
    std::filesystem::path assets_;
    CoordinatorQueue queue_;
    std::unique_ptr<SingleWorker> worker_;
    QTimer drain_timer_;
    bool busy_ = false;
    std::atomic<bool> closing_ = false;
};

// The message an operator sees for an action's failure: the error's own text for value and
// run-time errors, the OBS text for every other kind.
std::string action_error_text(const std::exception_ptr& error);

}  // namespace lumarest
