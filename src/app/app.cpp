#include "app.h"

#include <QCoreApplication>

#include "app/version.h"
#include "core/errors.h"

namespace lumarest {

std::string action_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ValueError& e) {
        return e.what();
    } catch (const RuntimeError& e) {
        return e.what();
    } catch (...) {
        return OBS_UNAVAILABLE_TEXT;
    }
}

App::App(MainWindow* window, std::filesystem::path root, std::filesystem::path assets)
    : window_(window), root_(std::move(root)), assets_(std::move(assets)), worker_(std::make_unique<SingleWorker>()) {
    drain_timer_.setSingleShot(true);
    drain_timer_.setInterval(DRAIN_PERIOD_MS);
    QObject::connect(&drain_timer_, &QTimer::timeout, [this] { drain(); });

#ifdef _WIN32
    window_->setWindowTitle(QStringLiteral("LumarestWin ") + QString::fromUtf8(VERSION));
#else
    window_->setWindowTitle(QStringLiteral("Lumarest ") + QString::fromUtf8(VERSION));
#endif
    window_->resize(900, 720);
    window_->setMinimumSize(760, 660);

    refresh_main_actions();
    arm_drain();
}

App::~App() {
    drain_timer_.stop();
    if (worker_) worker_->shutdown();
}

void App::arm_drain() { drain_timer_.start(); }

void App::submit(Action action, Completion completion, bool show_obs_status) {
    if (busy_) return;
    busy_ = true;
    refresh_main_actions();
    (void)show_obs_status;
    worker_->post([this, action = std::move(action), completion = std::move(completion)] {
        try {
            Result result = action();
            queue_.put("done", std::make_pair(completion, std::move(result)));
        } catch (...) {
            queue_.put("error", action_error_text(std::current_exception()));
        }
    });
}

void App::drain() {
    while (auto message = queue_.take()) {
        if (message->kind == "done") {
            auto [completion, result] = std::any_cast<std::pair<Completion, Result>>(std::move(message->value));
            busy_ = false;
            if (completion) completion(result);
            refresh_main_actions();
        } else if (message->kind == "error") {
            busy_ = false;
            refresh_main_actions();
            show_action_error(std::any_cast<std::string>(message->value));
        }
        // Other kinds are ignored.
    }
    if (!closing()) {
        schedule_renderer_updates();
        arm_drain();
    }
}

void App::show_action_error(const std::string& text) { (void)text; }

void App::refresh_main_actions() {}

void App::schedule_renderer_updates() {}

void App::shutdown() {
    closing_ = true;
    drain_timer_.stop();
    if (window_) window_->hide();
    worker_->shutdown();
    if (window_) delete window_.data();
    QCoreApplication::quit();
}

}  // namespace lumarest
