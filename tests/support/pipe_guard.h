#pragma once
// A bounded wait for calls that a named pipe could block (POSIX only).

#include <chrono>
#include <filesystem>
#include <functional>

namespace lumarest::testing {

// Runs `call` on a thread of its own and waits up to `limit` for it. Past that, keeps opening and
// closing `pipe` for writing, so that every open or read blocked on it returns and `call` can end:
// a regression then fails the test instead of hanging it. True when `call` ended within `limit`;
// an exception from `call` passes to the caller.
bool returns_within(const std::function<void()>& call, const std::filesystem::path& pipe, std::chrono::seconds limit);

}  // namespace lumarest::testing
