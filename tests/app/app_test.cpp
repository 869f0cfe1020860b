/*
 * Runs a complete App with its real window inside a harness and checks what the operator sees.
 * Work handed to submit runs on a worker thread, and its completion, like other queued messages,
 * is handled when the queue is drained, so tests submit or put, drain, then read the panel texts.
 * Events hold an action at a known point wherever a test depends on what happens while it is still
 * running. The later tests count the window alerts the harness records as status texts arrive and
 * the window gains or loses the operator's view.
 */
#include "app/app.h"

#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "control/control_session.h"
#include "core/errors.h"
#include "core/event.h"
#include "server/public_server.h"
#include "support/eventually.h"
#include "support/raw_http_client.h"
#include "ui/connection_copy.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"

#include <QPushButton>

namespace lumarest {
namespace {

using namespace std::chrono_literals;

// Member order matters: app and window are references bound through harness, so harness has to be
// declared and built first. window refers to the harness's own QPointer, which turns null by
// itself once the window is destroyed; the shutdown test relies on that.
struct AppFixture : ::testing::Test {
    testing::AppHarness harness;
    App& app = *harness.app;
    QPointer<MainWindow>& window = harness.window;
};

TEST_F(AppFixture, WindowFrame) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lumarest 0.2.27"));
    EXPECT_EQ(window->size(), QSize(900, 720));
    EXPECT_EQ(window->minimumSize(), QSize(760, 660));
    EXPECT_EQ(window->centralWidget(), window->tabs());
    EXPECT_EQ(window->tabs()->tabText(0), QString::fromUtf8(MAIN_TAB_TITLE));
    EXPECT_TRUE(app.drain_armed());
}

TEST_F(AppFixture, CloseButtonOnlyMinimisesAndTheServerStillAnswers) {
    window->show();
    // A QCloseEvent starts out accepted, so finding it not accepted afterwards shows that the
    // window refused it. sendEvent returns only when the handler has run, so no event loop is
    // needed before the checks.
    QCloseEvent event;
    QApplication::sendEvent(window, &event);
    EXPECT_FALSE(event.isAccepted());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(app.closing());
    // A real request over a socket: the page address with "state" in place of the page.
    std::string target = app.server().url();
    target = target.substr(target.find('/', std::string("http://").size()));
    target = target.substr(0, target.rfind('/') + 1) + "state";
    const testing::RawReply reply = testing::http_get(app.server().port(), target);
    EXPECT_EQ(reply.status, 200) << reply.raw.substr(0, 200);
}

TEST_F(AppFixture, BuiltInDesignIsServedWithItsFontsAndWaitingPicture) {
    std::string base = app.server().url();
    base = base.substr(base.find('/', std::string("http://").size()));
    base = base.substr(0, base.rfind('/') + 1);
    const struct {
        std::string name;
        std::string_view type;
    } files[] = {{"index.html", "text/html; charset=utf-8"},
                 {"assets/noto-sans-display-bold.woff2", "font/woff2"},
                 {"assets/noto-sans-display-regular.woff2", "font/woff2"},
                 {"assets/waiting-fallback.jpg", "image/jpeg"}};
    for (const auto& file : files) {
        // Asks the server object directly, with no socket. EXPECT rather than ASSERT lets the
        // remaining files be checked after one fails, and the streamed name tells which one it
        // was.
        const ServerReply reply = app.server().respond("GET", base + file.name);
        EXPECT_EQ(reply.status, 200) << file.name;
        EXPECT_EQ(reply.content_type, file.type) << file.name;
    }
}

TEST_F(AppFixture, ActionResultReachesItsCompletionOnDrain) {
    std::string got;
    // The literal is wrapped in std::string because any_cast needs the exact stored type; a bare
    // literal would be stored as a const char* and the cast in the completion would throw.
    app.submit([] { return App::Result(std::string("готово")); },
               [&](const App::Result& r) { got = std::any_cast<std::string>(r); });
    // Nothing has been drained yet, and the worker may or may not have finished. busy therefore
    // has to hold from submit until the result is handled, or this check would depend on timing.
    EXPECT_TRUE(app.busy());
    EXPECT_EQ(app.main_panel().obs_text().get(), CHECKING_OBS_TEXT);
    harness.finish_action();
    EXPECT_EQ(got, "готово");
    EXPECT_TRUE(app.drain_armed());
}

TEST_F(AppFixture, SecondActionWhileBusyIsDroppedAndTheActionsAreDisabled) {
    Event release;
    int runs = 0;
    app.submit(
        [&] {
            ++runs;
            // The bound keeps a failing test from hanging for good; in a passing run the wait ends
            // through release.
            release.wait(30s);
            return App::Result();
        },
        nullptr, false);
    EXPECT_FALSE(app.main_panel().connect_button()->isEnabled());
    app.submit(
        [&] {
            ++runs;
            return App::Result();
        },
        nullptr);
    // Released only after the second submit, so that submit was certainly made while the first
    // action was still running.
    release.set();
    harness.finish_action();
    EXPECT_TRUE(app.main_panel().connect_button()->isEnabled());
    // Another full round proves the dropped action was not merely late.
    app.submit([] { return App::Result(); }, nullptr);
    harness.finish_action();
    EXPECT_EQ(runs, 1);
}

TEST_F(AppFixture, FailedActionShowsItsTextByKind) {
    // ValueError and RuntimeError carry a text meant for the operator and are shown word for word;
    // the other two kinds are replaced by the general OBS text, so "boom" never reaches the panel.
    const struct {
        std::function<void()> raise;
        std::string shown;
    } failures[] = {
        {[] { throw ValueError("Введите порт OBS от 1 до 65535"); }, "Введите порт OBS от 1 до 65535"},
        {[] { throw RuntimeError("Сначала подключите OBS"); }, "Сначала подключите OBS"},
        {[] { throw ObsUnavailable("Связь с OBS прервана"); }, OBS_UNAVAILABLE_TEXT},
        {[] { throw std::runtime_error("boom"); }, OBS_UNAVAILABLE_TEXT},
    };
    // The rows share one App, so a failure must also leave it ready for more work: if it stayed
    // busy, the next submit would be dropped and the panel would keep the previous row's text.
    for (const auto& failure : failures) {
        app.submit(
            [&] {
                failure.raise();
                // Not reached, since raise throws; it gives the lambda its App::Result return
                // type.
                return App::Result();
            },
            [](const App::Result&) { ADD_FAILURE() << "completion of a failed action ran"; });
        harness.finish_action();
        EXPECT_EQ(app.main_panel().obs_text().get(), failure.shown);
    }
}

// A credential store that waits (a locked keyring whose unlock prompt nobody answers) holds neither
// the coordinator nor its window: the main tab says what the game link waits for, and once the
// store answers the link goes on (here to a backend that cannot be reached).
TEST(AppWithWaitingKeyring, TheWindowComesFirstAndTheMainTabSaysWhatTheGameLinkWaitsFor) {
    testing::AppHarnessOptions options;
    options.credentials_setup = [](testing::FakeCredentialBackend& backend) {
        backend.put(GRAPHICS_ACCOUNT, "stored-token");
        backend.hold_reads();
    };
    testing::AppHarness harness(options);
    // One waiting read proves that the link is really blocked in the store. Getting here at all
    // proves that the harness was built without the answer, because the reads are released only
    // further down.
    ASSERT_TRUE(testing::eventually([&] { return harness.backend->waiting_reads() == 1; }))
        << "the coordinator was built only once the store had answered";
    harness.window->show();
    EXPECT_TRUE(harness.window->isVisible());
    TextValue& title = harness.app->main_panel().game_text();
    harness.drain_until([&] { return title.get() == "Ожидаем хранилище ключей…"; });
    EXPECT_EQ(harness.app->main_panel().pairing_hint().get(),
              "Сохранённая привязка восстанавливается сама. Игру открывают на телефоне.");

    harness.backend->release_reads();
    harness.drain_until([&] { return title.get() == "Восстанавливаем связь"; });
    EXPECT_EQ(harness.backend->waiting_reads(), 0);
}

// Checks the mapping alone, without an App. ValueError, RuntimeError and ObsRequestError keep
// their own text, while the remaining rows give the general one. The thrown int 42 is not a
// std::exception, so the function also has to cope with a value that has no what().
TEST(ActionErrorText, ByKind) {
    const struct {
        std::exception_ptr error;
        std::string text;
    } cases[] = {
        {std::make_exception_ptr(ValueError("Введите порт OBS от 1 до 65535")), "Введите порт OBS от 1 до 65535"},
        {std::make_exception_ptr(RuntimeError("Сначала подключите OBS")), "Сначала подключите OBS"},
        {std::make_exception_ptr(ObsRequestError("OBS отклонил запрос", "GetSceneList", 600, "")),
         "OBS отклонил запрос"},
        {std::make_exception_ptr(ObsUnavailable("Связь с OBS прервана")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(ConnectionError("x")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(TimeoutError("x")), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code())), OBS_UNAVAILABLE_TEXT},
        {std::make_exception_ptr(42), OBS_UNAVAILABLE_TEXT},
    };
    for (const auto& c : cases) EXPECT_EQ(action_error_text(c.error), c.text);
}

TEST(AppQueue, MessagesPostedBetweenDrainsAreHandledOldestFirstAcrossKinds) {
    testing::AppHarnessOptions options;
    // The expected pairs below hold only if no other message changes the game text between the
    // first put and the end of the drain.
    options.session_posts = false;
    testing::AppHarness harness(options);
    App& app = *harness.app;
    const std::string before = app.main_panel().game_text().get();
    const std::string after = connection_copy("Клуб подключён. Ожидаем игру").title;
    // If both texts were equal, the recorded pairs could not show on which side of the game
    // message a completion ran.
    ASSERT_NE(before, after);
    // Each completion notes the game text it found: the game message between them is handled in turn.
    std::vector<std::pair<int, std::string>> order;
    // n is captured by value because the parameter is gone once record returns; order and app
    // outlive the drain and are captured by reference.
    auto record = [&](int n) {
        return ActionDone{
            [&order, &app, n](const App::Result&) { order.emplace_back(n, app.main_panel().game_text().get()); },
            App::Result()};
    };
    app.queue().put(record(1));
    app.queue().put(GameText{"Клуб подключён. Ожидаем игру"});
    app.queue().put(record(2));
    app.queue().put(record(3));
    // One drain handles all four messages. Completion 1 still finds the old text, the game message
    // then changes it, and 2 and 3 find the new one. Handling game texts ahead of completions
    // would give {1, after} instead.
    app.drain();
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{1, before}, {2, after}, {3, after}}));
    EXPECT_EQ(app.main_panel().game_text().get(), after);
}

// shutdown blocks the test thread, so a second thread has to free the action. It does so only once
// closing() is true, which means the action is still held when shutdown begins, and finished can
// be true on return only if shutdown waited for it.
TEST_F(AppFixture, ShutdownWaitsForTheRunningActionAndNeverRunsItsCompletion) {
    Event started, release;
    std::atomic<bool> finished = false;
    bool completed = false;
    app.submit(
        [&] {
            started.set();
            release.wait(30s);
            finished = true;
            return App::Result();
        },
        [&](const App::Result&) { completed = true; });
    // Without this wait shutdown could begin before the worker had picked the action up, and the
    // test would no longer cover a running one.
    ASSERT_TRUE(started.wait(30s));
    // Declared after the events, so it is destroyed, and thereby joined, before the events it uses
    // go away.
    std::jthread releaser([&] {
        if (testing::eventually([&] { return app.closing(); }, 60s, 1ms)) release.set();
    });
    app.shutdown();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(app.drain_armed());
    EXPECT_FALSE(completed);
    // The server is closed; the last published state is marked stale.
    EXPECT_TRUE(app.server().state()->value("stale", false));
}

// The operator's attention: asked for once per distinct text while the window is not active, and
// again for the same text once the operator has looked at the window.
struct OperatorCallFixture : AppFixture {
    const std::string blocked = "Заставка не принадлежит программе. Авто ожидает проверки источников";
    const std::string other_scene = "В эфире другая сцена. Выберите подготовленный стол в OBS; Авто ожидает";

    // Puts one status and drains at once, so alerts can be counted on the next line. The cause
    // defaults to the program, the case that may call the operator.
    void post(const std::string& text, bool automatic, StatusCause cause = StatusCause::program) {
        app.queue().put(ControlStatus{json{{"text", text}, {"auto", automatic}}, cause});
        app.drain();
    }
    void activate(QWidget& widget) {
        widget.show();
        widget.activateWindow();
        // Activation is granted by the windowing system some time after the request, so the helper
        // waits for it before the caller goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    }
};

TEST_F(OperatorCallFixture, OncePerDistinctTextWhileInactiveAndAgainAfterActivation) {
    ASSERT_FALSE(window->isActiveWindow());
    post(blocked, true);
    ASSERT_EQ(harness.alerts, (std::vector<QWidget*>{window.data()}));
    post(blocked, true);
    // A confirmation does not call even though its text differs from the one before, so a new text
    // alone is not enough.
    post(control_status::MUTED_BY_PHASE, true);
    EXPECT_EQ(harness.alerts.size(), 1u) << "the same text and a confirmation call no more";
    post(other_scene, true);
    EXPECT_EQ(harness.alerts.size(), 2u);

    activate(*window);
    post(blocked, true);
    post(other_scene, true);
    EXPECT_EQ(harness.alerts.size(), 2u) << "the operator is looking at the window";

    // A second top-level widget takes the activation away, which puts the window out of the
    // operator's view again.
    QWidget elsewhere;
    activate(elsewhere);
    ASSERT_FALSE(window->isActiveWindow());
    // This text already called once, before the window was activated. It now calls again, from 2
    // to 3, and its repeat leaves the count at 3.
    post(blocked, true);
    EXPECT_EQ(harness.alerts.size(), 3u) << "activated since the last alert";
    post(blocked, true);
    EXPECT_EQ(harness.alerts.size(), 3u);
}

// Minimised, the window can stay the active one (on Windows when no other window takes the
// activation); the operator cannot see it there, so it is called all the same.
TEST_F(OperatorCallFixture, AMinimisedWindowIsCalledEvenWhileItStaysActive) {
    activate(*window);
    window->showMinimized();
    ASSERT_TRUE(window->isActiveWindow()) << "the platform took the activation away; nothing to show here";
    post(blocked, true);
    EXPECT_EQ(harness.alerts, (std::vector<QWidget*>{window.data()}));
    post(blocked, true);
    EXPECT_EQ(harness.alerts.size(), 1u);

    // Restored while active: the operator is looking again, without an activation.
    window->showNormal();
    ASSERT_TRUE(window->isActiveWindow());
    post(blocked, true);
    EXPECT_EQ(harness.alerts.size(), 1u) << "in view";
    // The text has not changed since the first alert; having been in view in between is what makes
    // it call again, from 1 to 2.
    window->showMinimized();
    post(blocked, true);
    EXPECT_EQ(harness.alerts.size(), 2u) << "restored since the last alert";
}

TEST_F(OperatorCallFixture, AutomaticModeEndedByTheOperatorNeverCallsEndedByTheProgramDoes) {
    const std::string auto_on = control_status::AUTO_ON;
    ASSERT_FALSE(window->isActiveWindow());
    // Each step below ends the automatic mode, so it is switched on again before the next one.
    // Otherwise there would be no change from automatic to manual to judge.
    post(auto_on, true);
    app.hooks().scene_picked("Сцена выбрана оператором. Ручной режим");
    app.drain();
    post(auto_on, true);
    QTest::mouseClick(app.control_panel().button("control_manual"), Qt::LeftButton);
    app.drain();
    EXPECT_EQ(app.control_panel().status().get(), "Ручной. Ручной режим");
    post(auto_on, true);
    app.control_panel().button("control_discover")->click();
    app.drain();
    EXPECT_TRUE(harness.alerts.empty()) << "the operator's own steps";

    // The revocation of the game link reaches the session from the game link's thread.
    post(auto_on, true);
    // The join completes the call before the drain looks for its message. Unlike the three steps
    // above, this end of the automatic mode was not the operator's doing, so it gives the single
    // alert.
    std::thread([&] { app.control().manual("Доступ к игре отозван. Переподключите игру в кабинете клуба"); }).join();
    app.drain();
    EXPECT_EQ(harness.alerts.size(), 1u);
}

}  // namespace
}  // namespace lumarest
