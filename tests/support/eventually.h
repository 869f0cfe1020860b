#pragma once
// The one way tests wait for something another thread or process does in its own time: polled,
// bounded, never a fixed sleep.

#include <chrono>
#include <thread>

namespace lumarest::testing {

// Checks `condition` every `period` until it holds (true) or `limit` has passed (false).
template <typename F>
bool eventually(F&& condition, std::chrono::duration<double> limit = std::chrono::seconds(10),
                std::chrono::milliseconds period = std::chrono::milliseconds(10)) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

}  // namespace lumarest::testing
