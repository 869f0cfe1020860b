/*
 * Guards a waitable flag with a mutex; a wake event sets its own flag before the shared one, so a
 * woken thread already finds the reason.
 */
#include "core/event.h"

namespace lumarest {

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        flag_ = true;
    }
    changed_.notify_all();
}

void Event::clear() {
    std::lock_guard lock(mutex_);
    flag_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return flag_;
}

bool Event::wait(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(mutex_);
    // A zero or negative timeout only polls the flag.
    if (timeout.count() <= 0) return flag_;
    auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    return changed_.wait_for(lock, limit, [this] { return flag_; });
}

void WakeEvent::set() {
    Event::set();
    if (wake_) wake_->set();
}

}  // namespace lumarest
