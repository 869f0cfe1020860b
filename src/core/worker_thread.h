#pragma once
// The one way the program runs a background thread: named, with a stop and a wake event of its
// own, and a bounded join. A thread that misses its join is detached and ends on its own: its body
// must reach nothing of its owner but what it captured by shared ownership (and the events), so
// the owner can go away meanwhile. `close` says which of the two happened.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/event.h"

namespace lumarest {

class WorkerThread {
public:
    using Seconds = std::chrono::duration<double>;

    // Shared by the owner and the thread. `stop` also sets `wake`, so a body that waits for either
    // waits on `wake`; `finished` is set when the body has returned.
    struct Events {
        std::shared_ptr<Event> wake = std::make_shared<Event>();
        WakeEvent stop{wake};
        Event finished;
    };
    using Body = std::function<void(const Events&)>;

    // `join_limit` bounds every join of `close` and of the destructor.
    WorkerThread(std::string name, Seconds join_limit);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    const std::shared_ptr<Events>& events() const { return events_; }
    WakeEvent& stop() const { return events_->stop; }
    Event& wake() const { return *events_->wake; }

    // Starts the thread running `body`; does nothing once started. An exception that escapes the
    // body ends the thread quietly: bodies catch what they can handle at their top.
    void start(Body body);
    bool started() const {
        std::lock_guard hold(mutex_);
        return started_;
    }

    // Asks for stop and waits at most the join limit. True when the thread has ended (or never
    // started); false when it missed the limit and was left to end on its own, or when called on
    // the thread itself. Later calls return the first answer.
    bool close();

private:
    std::string name_;
    Seconds join_limit_;
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    // Guards the handle and the flags below: `close` may be called on the thread itself while its
    // owner is still in `start` or in `close`. Never held across the join wait.
    mutable std::mutex mutex_;
    std::thread thread_;
    bool started_ = false;
    bool closed_ = false;
    bool ended_ = true;
};

}  // namespace lumarest
