#pragma once
// Keeps the OBS connection alive between the operator's actions: every half second a keep-alive
// or one reconnect attempt under the client's back-off. Tells the coordinator when the connection
// comes or goes, so the main tab shows the loss and the return.

#include <functional>
#include <memory>

#include "core/worker_thread.h"

namespace lumarest {

class ObsAdapter;

class ObsKeepAlive {
public:
    static constexpr double PERIOD_SECONDS = 0.5;
    static constexpr double CLOSE_JOIN_SECONDS = 6.0;

    // `changed` runs on the keep-alive thread whenever the connection appears or disappears, or the
    // client forgets its credentials.
    ObsKeepAlive(ObsAdapter& obs, std::function<void()> changed);
    ~ObsKeepAlive();
    ObsKeepAlive(const ObsKeepAlive&) = delete;
    ObsKeepAlive& operator=(const ObsKeepAlive&) = delete;

    void start();
    // Stops the thread, waiting at most CLOSE_JOIN_SECONDS.
    void close();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    WorkerThread thread_;
};

}  // namespace lumarest
