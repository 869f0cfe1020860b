#include "app/app.h"

#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/event.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;

struct AppFixture : ::testing::Test {
    testing::TempDir dir;
    QPointer<MainWindow> window = new MainWindow();
    std::unique_ptr<App> app = std::make_unique<App>(window, dir.path(), dir / "assets");

    ~AppFixture() override {
        app.reset();
        delete window.data();
    }

    // Drains until the worker has posted what `done` waits for.
    void drain_until(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); ++i) {
            app->drain();
            if (!done()) std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(done());
    }
};

TEST_F(AppFixture, WindowFrame) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumarest 0.2.27"));
    EXPECT_EQ(window->size(), QSize(900, 720));
    EXPECT_EQ(window->minimumSize(), QSize(760, 660));
    EXPECT_EQ(window->centralWidget(), window->tabs());
    EXPECT_TRUE(app->drain_armed());
}

TEST_F(AppFixture, CloseButtonOnlyMinimises) {
    window->show();
    QCloseEvent event;
    QApplication::sendEvent(window, &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(app->closing());
}

TEST_F(AppFixture, ActionResultReachesItsCompletionOnDrain) {
    std::string got;
    app->submit([] { return App::Result(std::string("готово")); },
                [&](const App::Result& r) { got = std::any_cast<std::string>(r); });
    EXPECT_TRUE(app->busy());
    drain_until([&] { return !app->busy(); });
    EXPECT_EQ(got, "готово");
    EXPECT_TRUE(app->drain_armed());
}

TEST_F(AppFixture, SecondActionWhileBusyIsDropped) {
    Event release;
    int runs = 0;
    app->submit([&] {
        ++runs;
        release.wait(30s);
        return App::Result();
    }, nullptr);
    app->submit([&] {
        ++runs;
        return App::Result();
    }, nullptr);
    release.set();
    drain_until([&] { return !app->busy(); });
    // Another full round proves the dropped action was not merely late.
    app->submit([] { return App::Result(); }, nullptr);
    drain_until([&] { return !app->busy(); });
    EXPECT_EQ(runs, 1);
}

TEST_F(AppFixture, FailedActionClearsBusy) {
    const struct {
        std::function<void()> raise;
    } failures[] = {
        {[] { throw ValueError("Введите порт OBS от 1 до 65535"); }},
        {[] { throw ObsUnavailable("Связь с OBS прервана"); }},
        {[] { throw std::runtime_error("boom"); }},
    };
    for (const auto& failure : failures) {
        app->submit([&] {
            failure.raise();
            return App::Result();
        }, [](const App::Result&) { ADD_FAILURE() << "completion of a failed action ran"; });
        drain_until([&] { return !app->busy(); });
    }
}

TEST(ActionErrorText, ByKind) {
    const struct {
        std::exception_ptr error;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(ValueError("Введите порт OBS от 1 до 65535")), "Введите порт OBS от 1 до 65535"},
        {std::make_exception_ptr(RuntimeError("Сначала подключите OBS")), "Сначала подключите OBS"},
        {std::make_exception_ptr(ObsRequestError("OBS отклонил запрос", "GetSceneList", 600, "")), "OBS отклонил запрос"},
        {std::make_exception_ptr(ObsUnavailable("Связь с OBS прервана")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(ConnectionError("x")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(TimeoutError("x")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code())), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(42), OBS_UNAVAILABLE_TEXT},
    };
    for (const auto& c : cases) EXPECT_EQ(action_error_text(c.error), c.text);
}

TEST_F(AppFixture, MessagesPostedBetweenDrainsAreHandledOldestFirstAndUnknownKindsIgnored) {
    std::vector<int> order;
    auto record = [&](int n) { return std::make_pair(App::Completion([&order, n](const App::Result&) { order.push_back(n); }), App::Result()); };
    app->queue().put("done", record(1));
    app->queue().put("no-such-kind", 5);
    app->queue().put("done", record(2));
    app->queue().put("done", record(3));
    app->drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(app->queue().take().has_value());
}

TEST_F(AppFixture, ShutdownWaitsForTheRunningActionAndNeverRunsItsCompletion) {
    Event started, release;
    std::atomic<bool> finished = false;
    bool completed = false;
    app->submit([&] {
        started.set();
        release.wait(30s);
        finished = true;
        return App::Result();
    }, [&](const App::Result&) { completed = true; });
    ASSERT_TRUE(started.wait(30s));
    std::jthread releaser([&] {
        while (!app->closing()) std::this_thread::sleep_for(1ms);
        release.set();
    });
    app->shutdown();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(app->drain_armed());
    app->queue().put("done", std::make_pair(App::Completion([&](const App::Result&) { completed = true; }), App::Result()));
    EXPECT_FALSE(app->drain_armed());
    EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace lumarest
