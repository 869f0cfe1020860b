/*
 * Pairs one worker thread with the loop it runs; the other calls are passed on to that loop from
 * whichever thread makes them.
 */
#include "game/graphics_session.h"

#include "core/worker_thread.h"

namespace lumarest {

// The thread must be built before the loop, which takes the thread's events; the members are
// declared in that order too.
GraphicsSession::GraphicsSession(std::filesystem::path root, Publish publish, Status status, json start_placeholder,
                                 Parts parts)
    : thread_(std::make_unique<WorkerThread>("game-link", WorkerThread::Seconds(CLOSE_JOIN_SECONDS))),
      loop_(std::make_shared<GraphicsSessionLoop>(std::move(root), std::move(publish), std::move(status),
                                                  std::move(start_placeholder), std::move(parts), thread_->events())) {}

GraphicsSession::~GraphicsSession() {
    close();
}

void GraphicsSession::on_state(OnState callback) {
    loop_->on_state(std::move(callback));
}
void GraphicsSession::on_revoke(OnRevoke callback) {
    loop_->on_revoke(std::move(callback));
}

void GraphicsSession::start() {
    // The thread keeps its own reference to the loop, should it miss its join.
    thread_->start([loop = loop_](const WorkerThread::Events&) { loop->run(); });
}

void GraphicsSession::close() {
    // Stop comes first: it sets the stop event and cancels the request under way, so the join
    // below need not wait for an answer.
    loop_->stop();
    thread_->close();
}

WakeEvent& GraphicsSession::re_pair() {
    return loop_->re_pair();
}

// The state and publish callbacks run on the calling thread here, not on the worker.
void GraphicsSession::invalidate() {
    loop_->invalidate(false, true);
}

std::optional<double> GraphicsSession::request_started() const {
    return loop_->request_started();
}

}  // namespace lumarest
