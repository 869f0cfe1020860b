#include "obs_keep_alive.h"

#include <chrono>
#include <future>

#include "core/thread_name.h"
#include "obs/obs_adapter.h"

namespace lumarest {

struct ObsKeepAlive::Shared {
    Shared(ObsAdapter& obs, std::function<void()> changed) : obs(obs), changed(std::move(changed)) {}
    ObsAdapter& obs;
    std::function<void()> changed;
    Event stop;
    std::promise<void> finished;
};

ObsKeepAlive::ObsKeepAlive(ObsAdapter& obs, std::function<void()> changed)
    : shared_(std::make_shared<Shared>(obs, std::move(changed))) {}

ObsKeepAlive::~ObsKeepAlive() {
    close();
}

void ObsKeepAlive::start() {
    thread_ = std::thread([shared = shared_] {
        set_current_thread_name("Ravelto OBS controls");
        // What the main tab shows depends on both: an open connection, and remembered credentials.
        auto look = [&] { return std::pair(shared->obs.socket() != nullptr, shared->obs.credentials().has_value()); };
        auto seen = look();
        while (!shared->stop.wait(std::chrono::duration<double>(PERIOD_SECONDS))) {
            try {
                shared->obs.maintain_connection();
            } catch (...) {
                // The client has already dropped the connection or forgotten the credentials;
                // the main tab shows which.
            }
            // Once stopped, the client may be gone: touch nothing but what is shared.
            if (shared->stop.is_set()) break;
            const auto now = look();
            if (now != seen && shared->changed) shared->changed();
            seen = now;
        }
        shared->finished.set_value();
    });
}

void ObsKeepAlive::close() {
    if (!thread_.joinable()) return;
    shared_->stop.set();
    // A keep-alive waits at most a few seconds for OBS; past the limit the thread is left to
    // finish on its own. It touches the client again only after checking the stop, and the client
    // is closed (under its lock) before it is destroyed.
    if (shared_->finished.get_future().wait_for(std::chrono::duration<double>(CLOSE_JOIN_SECONDS)) ==
        std::future_status::ready)
        thread_.join();
    else
        thread_.detach();
}

}  // namespace lumarest
