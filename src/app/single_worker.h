#pragma once
// One thread that runs the operator's actions one at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumarest {

class SingleWorker {
public:
    SingleWorker();
    ~SingleWorker() { shutdown(); }
    SingleWorker(const SingleWorker&) = delete;
    SingleWorker& operator=(const SingleWorker&) = delete;

    // Queues a task; ignored after shutdown.
    void post(std::function<void()> task);
    // Waits for the running task to finish; tasks not yet started are dropped.
    void shutdown();

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopped_ = false;
    std::jthread thread_;
};

}  // namespace lumarest
