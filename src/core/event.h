#pragma once
// A settable flag that threads can wait on, like a stop, wake or re-pair request.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lumarest {

class Event {
public:
    virtual ~Event() = default;
    virtual void set();
    void clear();
    bool is_set() const;
    // Waits until set or until `timeout` passes; returns whether the event is set.
    bool wait(std::chrono::duration<double> timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool flag_ = false;
};

// An event that also sets a shared wake event, so one wait covers several reasons to wake.
class WakeEvent : public Event {
public:
    explicit WakeEvent(std::shared_ptr<Event> wake) : wake_(std::move(wake)) {}
    void set() override;

private:
    std::shared_ptr<Event> wake_;
};

}  // namespace lumarest
