#include "core/qt_process_settings.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QRegularExpression>

#include "core/worker_thread.h"

namespace lumarest {
namespace {

constexpr WorkerThread::Seconds GENEROUS(60);

// The test main applies the settings. Qt keeps per-thread state in thread_local objects, some with
// destructors that run when the thread ends (QRegularExpression's JIT stack among them): threads that
// matched patterns end, and the program goes on. Another thread reuses freed memory meanwhile, so
// state read after its storage was freed shows as a crash rather than by luck.
TEST(QtProcessSettings, ThreadsThatMatchedPatternsEndCleanly) {
    WorkerThread churn("test-churn", GENEROUS);
    churn.start([](const WorkerThread::Events& events) {
        std::vector<std::unique_ptr<char[]>> blocks;
        while (!events.stop.is_set()) {
            for (std::size_t size = 8; size <= 64; size += 8) {
                blocks.emplace_back(new char[size]);
                std::memset(blocks.back().get(), 0x5a, size);
            }
            blocks.clear();
        }
    });
    for (int round = 0; round < 100; ++round) {
        auto matched = std::make_shared<std::atomic<bool>>(false);
        WorkerThread worker("test-pattern", GENEROUS);
        worker.start([matched](const WorkerThread::Events&) {
            const QRegularExpression pattern(QStringLiteral("^obs-(\\d+)$"));
            *matched = pattern.match(QStringLiteral("obs-29")).hasMatch();
        });
        ASSERT_TRUE(worker.close());
        ASSERT_TRUE(*matched);
    }
    EXPECT_TRUE(churn.close());
}

}  // namespace
}  // namespace lumarest
