#pragma once
// One thread that runs the operator's actions one at a time.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/worker_thread.h"

namespace lumarest {

class SingleWorker {
public:
    // Every OBS wait of an action is bounded (a few seconds a request, and a lost connection fails
    // the rest at once), so a running action ends well inside this.
    static constexpr double SHUTDOWN_JOIN_SECONDS = 20.0;

    SingleWorker();
    ~SingleWorker() { shutdown(); }
    SingleWorker(const SingleWorker&) = delete;
    SingleWorker& operator=(const SingleWorker&) = delete;

    // Queues a task; ignored after shutdown.
    void post(std::function<void()> task);
    // Waits at most SHUTDOWN_JOIN_SECONDS for the running task to finish; tasks not yet started
    // are dropped. False when the task is still running: it then ends on its own, and what it
    // uses must outlive it.
    bool shutdown();

private:
    struct Tasks {
        std::mutex mutex;
        std::deque<std::function<void()>> queued;
        bool stopped = false;
    };
    std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
    WorkerThread thread_;
};

}  // namespace lumarest
