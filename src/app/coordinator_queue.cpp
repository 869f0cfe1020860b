/*
 * Keeps messages in arrival order behind one mutex, held only while the deque changes, so writers
 * never wait for a message to be handled.
 */
#include "app/coordinator_queue.h"

namespace lumarest {

void CoordinatorQueue::put(CoordinatorMessage message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::optional<CoordinatorMessage> CoordinatorQueue::take() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    CoordinatorMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

}  // namespace lumarest
