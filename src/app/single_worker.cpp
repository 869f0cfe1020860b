/*
 * Runs posted tasks in order on one thread. post() queues under the mutex and then sets the wake
 * event; the loop takes one task per round. The queue is shared with the thread, so it outlives
 * this object if shutdown() gives up waiting.
 */
#include "app/single_worker.h"

namespace lumarest {

SingleWorker::SingleWorker() : thread_("Ravelto worker", WorkerThread::Seconds(SHUTDOWN_JOIN_SECONDS)) {
    thread_.start([tasks = tasks_](const WorkerThread::Events& events) {
        while (!events.stop.is_set()) {
            // Cleared before the look, so a task posted after it wakes the wait below.
            events.wake->clear();
            std::function<void()> task;
            {
                std::lock_guard lock(tasks->mutex);
                if (!tasks->queued.empty()) {
                    task = std::move(tasks->queued.front());
                    tasks->queued.pop_front();
                }
            }
            // Runs outside the mutex, so a task may itself call post().
            if (task)
                task();
            else
                events.wake->wait(std::chrono::seconds(60));
        }
    });
}

void SingleWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_->mutex);
        if (tasks_->stopped) return;
        tasks_->queued.push_back(std::move(task));
    }
    thread_.wake().set();
}

bool SingleWorker::shutdown() {
    {
        std::lock_guard lock(tasks_->mutex);
        // Set together with clearing the queue, so no later post() can add a task.
        tasks_->stopped = true;
        tasks_->queued.clear();
    }
    return thread_.close();
}

}  // namespace lumarest
