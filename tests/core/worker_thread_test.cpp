/*
 * Runs real threads through the life of a WorkerThread: start, wake, stop, join, and a close from
 * inside the body. The body gets an Events object to wait on, and the tests read finished from the
 * same object to learn that the thread has ended. close() answers whether the thread was joined
 * within the limit given to the constructor.
 */
#include "core/worker_thread.h"

#include <atomic>

#include <pthread.h>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

using Seconds = WorkerThread::Seconds;

// Longer than any test may take: a body that waits this long was not woken.
constexpr Seconds FOREVER(600);
// Far below FOREVER, so a body that misses its wake makes the test fail after 60 seconds instead
// of sleeping out its 600.
constexpr Seconds GENEROUS(60);

TEST(WorkerThread, StopEndsAWaitAndTheJoinSucceeds) {
    std::string name;
    WorkerThread worker("test-worker", GENEROUS);
    // Capturing name by reference is sound only because close() joins the thread before the test
    // reads it.
    worker.start([&](const WorkerThread::Events& events) {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        events.stop.wait(FOREVER);
    });
    EXPECT_TRUE(worker.started());
    EXPECT_TRUE(worker.close());
    EXPECT_TRUE(worker.events()->finished.is_set());
    EXPECT_EQ(name, "test-worker");
    EXPECT_TRUE(worker.close()) << "a second close gives the first answer";
}

TEST(WorkerThread, WakeReachesTheBodyWithoutStopping) {
    auto woken = std::make_shared<std::atomic<int>>(0);
    auto seen = std::make_shared<Event>();
    WorkerThread worker("test-wake", GENEROUS);
    worker.start([woken, seen](const WorkerThread::Events& events) {
        // Stop sets the wake as well, so the wait also returns on a stop; the second condition
        // then ends the loop before the counter moves.
        while (events.wake->wait(FOREVER) && !events.stop.is_set()) {
            events.wake->clear();
            ++*woken;
            // Set after the increment, so the test finds the count at 1 once it has seen this
            // event.
            seen->set();
        }
    });
    worker.wake().set();
    ASSERT_TRUE(seen->wait(GENEROUS));
    EXPECT_EQ(*woken, 1);
    EXPECT_FALSE(worker.events()->finished.is_set());
    EXPECT_TRUE(worker.close());
    EXPECT_EQ(*woken, 1) << "stop sets the wake too, but the body sees the stop";
}

TEST(WorkerThread, AThreadThatMissesItsJoinEndsOnItsOwnWithWhatItCaptured) {
    struct Held {
        Event gate;
        Event done;
        std::atomic<bool> stop_seen = false;
    };
    // The thread outlives the worker here, so the body holds its own share of this state instead
    // of references into the test.
    auto held = std::make_shared<Held>();
    std::shared_ptr<WorkerThread::Events> events;
    {
        WorkerThread worker("test-stuck", Seconds(0.05));
        // Taken while the worker exists, because finished is checked after its destruction.
        events = worker.events();
        worker.start([held](const WorkerThread::Events& s) {
            held->gate.wait(FOREVER);  // ignores the stop, like a peer that does not answer
            held->stop_seen = s.stop.is_set();
            held->done.set();
        });
        EXPECT_FALSE(worker.close());
        EXPECT_FALSE(worker.close());
    }  // the owner is gone; the thread still runs
    EXPECT_FALSE(events->finished.is_set());
    held->gate.set();
    ASSERT_TRUE(held->done.wait(GENEROUS));
    EXPECT_TRUE(held->stop_seen);
    EXPECT_TRUE(events->finished.wait(GENEROUS));
}

TEST(WorkerThread, ClosedOnItsOwnThreadItDoesNotJoinItself) {
    auto worker = std::make_shared<WorkerThread>("test-self", GENEROUS);
    // The optional tells "close has not returned yet" (empty) from the expected answer, false.
    auto answer = std::make_shared<std::optional<bool>>();
    auto done = std::make_shared<Event>();
    worker->start([worker, answer, done](const WorkerThread::Events&) {
        *answer = worker->close();
        done->set();
    });
    ASSERT_TRUE(done->wait(GENEROUS));
    EXPECT_EQ(*answer, std::optional<bool>(false));
    EXPECT_TRUE(worker->events()->finished.wait(GENEROUS));
}

TEST(WorkerThread, NeverStartedClosesAtOnceAndAnEscapingErrorEndsTheThread) {
    WorkerThread idle("test-idle", GENEROUS);
    EXPECT_TRUE(idle.close());
    idle.start([](const WorkerThread::Events&) {});
    EXPECT_FALSE(idle.started()) << "a closed worker starts nothing";

    WorkerThread failing("test-throw", GENEROUS);
    failing.start([](const WorkerThread::Events&) { throw std::runtime_error("escaped"); });
    // An exception that left the thread function would terminate the process, so reaching finished
    // shows that it was caught.
    EXPECT_TRUE(failing.events()->finished.wait(GENEROUS));
    EXPECT_TRUE(failing.close());
}

}  // namespace
}  // namespace lumarest
