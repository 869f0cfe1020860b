#include "obs_keep_alive.h"

#include "obs/obs_adapter.h"

namespace lumarest {

struct ObsKeepAlive::Shared {
    Shared(ObsAdapter& obs, std::function<void()> changed) : obs(obs), changed(std::move(changed)) {}
    ObsAdapter& obs;
    std::function<void()> changed;
};

ObsKeepAlive::ObsKeepAlive(ObsAdapter& obs, std::function<void()> changed)
    : shared_(std::make_shared<Shared>(obs, std::move(changed))),
      thread_("Ravelto OBS controls", WorkerThread::Seconds(CLOSE_JOIN_SECONDS)) {}

ObsKeepAlive::~ObsKeepAlive() {
    close();
}

void ObsKeepAlive::start() {
    thread_.start([shared = shared_](const WorkerThread::Events& events) {
        // What the main tab shows depends on both: an open connection, and remembered credentials.
        auto look = [&] { return std::pair(shared->obs.socket() != nullptr, shared->obs.credentials().has_value()); };
        auto seen = look();
        while (!events.stop.wait(std::chrono::duration<double>(PERIOD_SECONDS))) {
            try {
                shared->obs.maintain_connection();
            } catch (...) {
                // The client has already dropped the connection or forgotten the credentials;
                // the main tab shows which.
            }
            // Once stopped, the client may be gone: touch nothing but what is shared.
            if (events.stop.is_set()) break;
            const auto now = look();
            if (now != seen && shared->changed) shared->changed();
            seen = now;
        }
    });
}

void ObsKeepAlive::close() {
    // A keep-alive waits at most a few seconds for OBS; past the limit the thread is left to
    // finish on its own. It touches the client again only after checking the stop, and the client
    // is closed (under its lock) before it is destroyed.
    thread_.close();
}

}  // namespace lumarest
