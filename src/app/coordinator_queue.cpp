/*
 * A mutex-guarded first-in, first-out queue: writers append at the back, and the reader takes from
 * the front without waiting for a message.
 */
#include "coordinator_queue.h"

namespace lumarest {

void CoordinatorQueue::put(std::string kind, std::any value) {
    std::lock_guard lock(mutex_);
    messages_.push_back({std::move(kind), std::move(value)});
}

std::optional<CoordinatorMessage> CoordinatorQueue::take() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    CoordinatorMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

}  // namespace lumarest
