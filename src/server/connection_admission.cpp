#include "server/connection_admission.h"

#include <iterator>

#include "server/server_limits.h"

namespace lumarest {

ConnectionAdmission::Step ConnectionAdmission::next(double now) {
    if (waiting_.empty()) return {};
    if (served_.size() < max_connections_) {
        const Step step{.kind = Step::Kind::start, .id = next_id_++, .waiting = waiting_.front()};
        waiting_.pop_front();
        without_head_.push_back(step.id);
        served_.emplace(step.id, Served{.started = now, .queue = &without_head_, .at = std::prev(without_head_.end())});
        return step;
    }
    if (without_head_.empty()) return draining_.empty() ? Step{} : drop(draining_);
    const double graced = served_.at(without_head_.front()).started + HEAD_GRACE_SECONDS;
    if (graced <= now) return drop(without_head_);
    return {.kind = Step::Kind::retry, .at = graced};
}

ConnectionAdmission::Step ConnectionAdmission::drop(Queue& queue) {
    const Id id = queue.front();
    ended(id);
    return {.kind = Step::Kind::drop, .id = id};
}

void ConnectionAdmission::ended(Id id) {
    const auto it = served_.find(id);
    if (it == served_.end()) return;
    place(it->second, id, nullptr);
    served_.erase(it);
}

void ConnectionAdmission::place(Id id, Queue* queue) {
    const auto it = served_.find(id);
    if (it != served_.end()) place(it->second, id, queue);
}

void ConnectionAdmission::place(Served& served, Id id, Queue* queue) {
    if (served.queue) served.queue->erase(served.at);
    served.queue = queue;
    if (queue) served.at = queue->insert(queue->end(), id);
}

}  // namespace lumarest
