#pragma once
// One request to a server on 127.0.0.1 and the status of its answer. Blocking, without an event
// loop, so the self-check can ask the overlay server from the window thread between its steps.

#include <string>
#include <string_view>

namespace lumarest {

inline constexpr int LOOPBACK_TIMEOUT_MS = 5000;

// Sends `method` (with an empty body unless it is GET) for the target of `url`, an
// "http://127.0.0.1:{port}/..." address taken as written, and returns the answer's status code.
// Fails with ValueError for another address, ConnectionError when the server cannot be reached or
// gives no status line, TimeoutError when it stays silent for LOOPBACK_TIMEOUT_MS.
int loopback_status(std::string_view method, std::string_view url);

}  // namespace lumarest
