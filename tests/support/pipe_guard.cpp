#include "support/pipe_guard.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <future>

namespace lumarest::testing {

bool returns_within(const std::function<void()>& call, const std::filesystem::path& pipe, std::chrono::seconds limit) {
    std::future<void> done = std::async(std::launch::async, call);
    const bool in_time = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Fails while no reader waits; a reader that opens meanwhile is let go on the next round.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    done.get();
    return in_time;
}

}  // namespace lumarest::testing
#endif
