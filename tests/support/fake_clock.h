#pragma once
// A clock that moves only when a test moves it.

#include <atomic>

#include "core/clock.h"

namespace lumarest::testing {

class FakeClock {
public:
    explicit FakeClock(double start = 1000.0) : now_(start) {}
    double now() const { return now_.load(); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    void set(double seconds) { now_.store(seconds); }
    // A clock function for constructors; the FakeClock must outlive it.
    std::function<double()> fn() const {
        return [this] { return now(); };
    }

private:
    std::atomic<double> now_;
};

}  // namespace lumarest::testing
