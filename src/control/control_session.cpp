#include "control/control_session.h"

#include "control/control_worker.h"
#include "core/worker_thread.h"

namespace lumarest {

namespace {

constexpr const char* THREAD_NAME = "Ravelto OBS controls";

}  // namespace

std::shared_ptr<ControlSession> ControlSession::create(const Options& options) {
    auto thread = std::make_unique<WorkerThread>(THREAD_NAME, WorkerThread::Seconds(CLOSE_SECONDS));
    auto worker = std::make_shared<ControlWorker>(options, thread->events());
    thread->start(
        [worker, pass_seconds = options.pass_seconds](const WorkerThread::Events&) { worker->run(pass_seconds); });
    return std::shared_ptr<ControlSession>(new ControlSession(std::move(worker), std::move(thread)));
}

ControlSession::ControlSession(std::shared_ptr<ControlWorker> worker, std::unique_ptr<WorkerThread> thread)
    : worker_(std::move(worker)), thread_(std::move(thread)) {}

// Without `close`, the thread's own end stops the worker and waits for it as `close` does; a worker
// that missed its join holds its ControlWorker until it finishes.
ControlSession::~ControlSession() = default;

void ControlSession::offer(const json& state, long long rtt_ms, std::optional<double> request_started) {
    worker_->offer(state, rtt_ms, request_started);
}

void ControlSession::manual(const std::string& reason) {
    worker_->manual(reason);
}

void ControlSession::command(const std::string& action, const json& data) {
    worker_->command(action, data);
}

ControlState ControlSession::state() const {
    return worker_->state();
}

void ControlSession::close() {
    worker_->close();
    thread_->close();
}

}  // namespace lumarest
