#pragma once
// Runs code on a thread of its own with a given stack size (1 MiB is Windows' default), so a test can
// show that deep input does not exhaust a small stack. An overflow ends the whole test binary.

#include <cstddef>
#include <functional>

namespace lumarest::testing {

inline constexpr std::size_t WINDOWS_STACK = 1 << 20;

// Runs `body` on a new thread with a stack of `bytes` and waits for it; rethrows what `body` threw.
void run_on_stack(std::size_t bytes, const std::function<void()>& body);

}  // namespace lumarest::testing
