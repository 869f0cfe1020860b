#pragma once
// Messages from background threads to the window thread. Writers never block on the reader.

#include <any>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace lumarest {

struct CoordinatorMessage {
    std::string kind;  // "game", "control", "renderer", "done" or "error"
    std::any value;
};

class CoordinatorQueue {
public:
    void put(std::string kind, std::any value);
    // The oldest message, or none when the queue is empty.
    std::optional<CoordinatorMessage> take();

private:
    std::mutex mutex_;
    std::deque<CoordinatorMessage> messages_;
};

}  // namespace lumarest
