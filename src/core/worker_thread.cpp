#include "core/worker_thread.h"

#include "core/thread_name.h"

namespace lumarest {

WorkerThread::WorkerThread(std::string name, Seconds join_limit) : name_(std::move(name)), join_limit_(join_limit) {}

WorkerThread::~WorkerThread() {
    close();
}

void WorkerThread::start(Body body) {
    // Held until the handle is stored: the body may close its own thread at once.
    std::lock_guard hold(mutex_);
    if (started_ || closed_) return;
    started_ = true;
    ended_ = false;
    thread_ = std::thread([events = events_, name = name_, body = std::move(body)] {
        set_current_thread_name(name);
        try {
            body(*events);
        } catch (...) {
        }
        events->finished.set();
    });
}

bool WorkerThread::close() {
    std::unique_lock hold(mutex_);
    if (closed_) return ended_;
    closed_ = true;
    events_->stop.set();
    if (!thread_.joinable()) return ended_;
    const bool own_thread = thread_.get_id() == std::this_thread::get_id();
    // Not held across the wait: a body that closes its own thread meanwhile must not block on it.
    hold.unlock();
    const bool finished = !own_thread && events_->finished.wait(join_limit_);
    hold.lock();
    if (finished) {
        thread_.join();
        ended_ = true;
    } else {
        thread_.detach();
    }
    return ended_;
}

}  // namespace lumarest
