#include "single_worker.h"

#include "core/thread_name.h"

namespace lumarest {

SingleWorker::SingleWorker() : thread_([this](std::stop_token stop) { run(stop); }) {}

void SingleWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void SingleWorker::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        tasks_.clear();
    }
    thread_.request_stop();
    ready_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SingleWorker::run(std::stop_token stop) {
    set_current_thread_name("Ravelto worker");
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, stop, [this] { return !tasks_.empty(); });
            if (stop.stop_requested() || tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace lumarest
