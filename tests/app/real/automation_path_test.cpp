// The camera and microphone automation end to end with real peers: the club simulator plays a game,
// OBS Studio 30 shows it, and the whole program in a real window is driven through its two tabs
// as an operator would. What OBS does is read by a client of its own, outside the program.

#include <functional>

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "app/real/operator_steps.h"
#include "control/artwork_cache.h"
#include "control/control_binding.h"
#include "control/control_session.h"
#include "control/owned_objects.h"
#include "core/ascii.h"
#include "core/files.h"
#include "core/json_values.h"
#include "rules/control_rules.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/window_manager.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ObsOperatorClient;
using testing::pick;

const std::string SCENE = "Игровой стол";
const std::string CAMERA = "Камера стола";
const std::string MICROPHONE = "Микрофон судьи";

class AutomationPath : public ::testing::Test {
protected:
    AutomationPath() {
        ObsOperatorClient hand(obs.port(), obs.password());
        hand.call("CreateScene", {{"sceneName", SCENE}});
        obs.create_camera(SCENE, CAMERA);
        obs.create_microphone(SCENE, MICROPHONE);
        hand.call("SetCurrentProgramScene", {{"sceneName", SCENE}});
    }

    // The managed properties as OBS shows them.
    json observed() {
        ObsOperatorClient hand(obs.port(), obs.password());
        const ControlBinding binding = this->binding();
        const auto visible = [&](const std::string& source) {
            const json where = {{"sceneName", SCENE}, {"sourceName", source}};
            if (hand.status_of("GetSceneItemId", where) != 100) return false;
            const json id = hand.call("GetSceneItemId", where)["sceneItemId"];
            return is_true(
                hand.call("GetSceneItemEnabled", {{"sceneName", SCENE}, {"sceneItemId", id}})["sceneItemEnabled"]);
        };
        return json{
            {"muted", is_true(hand.call("GetInputMute", {{"inputName", MICROPHONE}})["inputMuted"])},
            {"cover", visible(binding.cover)},
            {"artwork", visible(owned_name(ARTWORK_PREFIX, binding.owner))},
            {"grayscale", is_true(hand.call("GetSourceFilter", {{"sourceName", SCENE},
                                                                {"filterName", binding.filter}})["filterEnabled"])}};
    }

    ControlBinding binding() {
        return ControlBinding::from_json(read_json_file(harness.app->root() / ControlFiles::JOURNAL_FILE)["binding"]);
    }

    // Drains the window until OBS shows `target`.
    void expect_obs(const json& target, const std::string& what) {
        const bool reached = eventually(
            [&] {
                harness.app->drain();
                return canonical_json(observed()) == canonical_json(target);
            },
            60s, 100ms);
        EXPECT_TRUE(reached) << what << ": " << observed() << " wanted " << target << "; "
                             << harness.app->control_panel().status().get();
    }

    std::string phase() {
        const json status = club.status();
        return status["game"].is_null() ? std::string() : status["game"]["phase"].get<std::string>();
    }

    // Steps the simulator's game until its phase is one of `phases` (or the game is over) and the
    // program has been offered that state.
    std::string step_until(const std::vector<std::string>& phases) {
        for (int step = 0; step < 200; ++step) {
            club.command("next");
            const std::string now = phase();
            if (now.empty() || std::find(phases.begin(), phases.end(), now) != phases.end()) {
                const std::string wanted = ascii_lower(now);
                EXPECT_TRUE(eventually(
                    [&] {
                        harness.app->drain();
                        const auto cue = harness.app->control().state().latest;
                        return cue && cue->phase == (now.empty() ? std::string(WAITING_GAME) : wanted);
                    },
                    60s, 50ms))
                    << now;
                return now;
            }
        }
        ADD_FAILURE() << "the game never reached " << phases.front();
        return {};
    }

    // The target of automatic mode for the simulator's state now.
    json target_now() {
        const json status = club.status();
        Cue cue;
        cue.phase = status["game"].is_null() ? std::string(WAITING_GAME)
                                             : ascii_lower(status["game"]["phase"].get<std::string>());
        cue.mode = status["nightMode"];
        return auto_target(cue, cue.mode, true);
    }

    // In the shown window as an operator would: connect OBS, prepare the cards in the scene, pick one
    // camera and one microphone, prepare the automation and switch Auto on. `pictures` saves the
    // window along the way.
    void start_automation(bool pictures) {
        App& app = *harness.app;
        MainPanel& main = app.main_panel();
        ControlPanel& camera = app.control_panel();
        harness.drain_until([&] { return app.control().state().latest.has_value(); });

        // The main tab: connect, pick the scene, prepare the cards.
        testing::connect_obs(harness, obs);
        ASSERT_EQ(main.obs_text().get(), "OBS подключён.");
        pick(main.scenes(), SCENE);
        QTest::mouseClick(main.prepare_button(), Qt::LeftButton);
        harness.finish_action();
        ASSERT_EQ(main.obs_text().get(), "Плашки готовы и пока скрыты.");

        // The camera tab: the sources of the scene, one camera and one microphone, the automation.
        testing::show_tab(*harness.window, CONTROL_TAB_TITLE);
        if (pictures) save("automation_1_before.png");
        QTest::mouseClick(camera.button("control_discover"), Qt::LeftButton);
        harness.drain_until([&] {
            return camera.cameras()->findText(QString::fromStdString(CAMERA)) >= 0 &&
                   camera.microphones()->findText(QString::fromStdString(MICROPHONE)) >= 0;
        });
        // As on a club's evening, the standby picture is cached long before the operator prepares.
        const std::string standby = club.status()["covers"]["standby"];
        const std::string digest = standby.substr(standby.rfind('/') + 1);
        harness.drain_until([&] { return std::filesystem::exists(app.root() / ArtworkCache::DIRECTORY / digest); });
        pick(camera.cameras(), CAMERA);
        pick(camera.microphones(), MICROPHONE);
        QTest::mouseClick(camera.button("control_prepare"), Qt::LeftButton);
        harness.drain_until(
            [&] { return camera.status().get() == "Ручной. Управление подготовлено. Режим Ручной; эфир сохранён"; });
        if (pictures) save("automation_2_prepared.png");
        ASSERT_EQ(camera.modes()->currentText().toStdString(), "По настройке игры");
        QTest::mouseClick(camera.button("control_auto"), Qt::LeftButton);
        harness.drain_until(
            [&] { return app.control().state().automatic && camera.status().get().rfind("Авто. ", 0) == 0; });
        EXPECT_FALSE(camera.button("control_day")->isEnabled());
        if (pictures) save("automation_3_auto.png");
    }

    void save(const std::string& name) { testing::save_window(*harness.window, obs.release(), name); }

    testing::RealObs obs{"app-automation-path", testing::uuid_obs_release_under_test()};
    testing::ClubSimulator club{{"--approve-after", "0.3", "--speed", "0.001", "--seed", "7"}};
    testing::AppHarness harness{[this] {
        auto options = testing::club_game_options(club, obs);
        options.real_alert = true;
        return options;
    }()};
};

TEST_F(AutomationPath, AGameThroughTwoNightsFromTheOperatorsWindow) {
    App& app = *harness.app;
    MainWindow& window = *harness.window;
    ControlPanel& camera = app.control_panel();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    start_automation(true);
    if (HasFatalFailure()) return;

    // Two nights, one of each mode, and the day after each.
    ASSERT_EQ(step_until({"Night"}), "Night");
    expect_obs({{"muted", true}, {"cover", true}, {"artwork", true}, {"grayscale", false}}, "closed night");
    save("automation_4_closed_night.png");
    ASSERT_EQ(step_until({"DayDiscussion"}), "DayDiscussion");
    expect_obs({{"muted", false}, {"cover", false}, {"artwork", false}, {"grayscale", false}}, "day after closed");

    club.command("nightmode open");
    ASSERT_EQ(step_until({"Night"}), "Night");
    expect_obs({{"muted", true}, {"cover", false}, {"artwork", false}, {"grayscale", true}}, "open night");
    save("automation_5_open_night.png");
    ASSERT_EQ(step_until({"DayDiscussion", "Result"}), "DayDiscussion");
    expect_obs({{"muted", false}, {"cover", false}, {"artwork", false}, {"grayscale", false}}, "day after open");

    // Whatever comes after the day (a night, or the game's end) is left as it is by "Ручной".
    step_until({"Night", "Result"});
    const json later = target_now();
    ASSERT_TRUE(is_true(later["muted"])) << later;
    expect_obs(later, "after the second day");
    QTest::mouseClick(camera.button("control_manual"), Qt::LeftButton);
    harness.drain_until([&] { return camera.status().get().rfind("Ручной. ", 0) == 0; });
    EXPECT_TRUE(camera.button("control_day")->isEnabled());
    const json before = observed();
    step_until({"DayDiscussion", "Result"});
    for (int i = 0; i < 20; ++i) app.drain();
    EXPECT_FALSE(app.control().state().automatic);
    EXPECT_EQ(observed(), before);
    save("automation_6_manual.png");

    // "День / вернуть" brings the day back: the microphone on, nothing over the camera.
    QTest::mouseClick(camera.button("control_day"), Qt::LeftButton);
    expect_obs({{"muted", false}, {"cover", false}, {"artwork", false}, {"grayscale", false}}, "the day given back");
    harness.drain_until([&] { return camera.status().get().rfind("Ручной. ", 0) == 0; });
    save("automation_7_day_back.png");
}

// The operator watches OBS while the program's window sits minimised: when someone changes the
// night screen during an automatic night, the window asks for attention until it is activated; the
// operator's own "Ручной" never does.
TEST_F(AutomationPath, AnAutomaticNightChangedInOBSCallsTheMinimisedOperator) {
    testing::WindowManager manager;
    App& app = *harness.app;
    MainWindow& window = *harness.window;
    ControlPanel& camera = app.control_panel();
    const QString title = window.windowTitle();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    start_automation(false);
    if (HasFatalFailure()) return;
    const auto id = static_cast<unsigned long>(window.winId());
    // Waits as the window does: its events (activation, state) and the coordinator's queue.
    const auto settle_until = [&](const std::function<bool()>& done) {
        ASSERT_TRUE(eventually(
            [&] {
                QCoreApplication::processEvents();
                app.drain();
                return done();
            },
            30s, 50ms));
    };
    const auto minimise = [&] {
        window.showMinimized();
        settle_until([&] {
            return !window.isActiveWindow() &&
                   testing::WindowManager::state(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
        });
    };
    minimise();

    ASSERT_EQ(step_until({"Night"}), "Night");
    expect_obs({{"muted", true}, {"cover", true}, {"artwork", true}, {"grayscale", false}}, "closed night");
    EXPECT_FALSE(testing::WindowManager::demands_attention(id)) << "an automatic night needs nobody";

    // Another client of OBS paints the night screen another colour: automatic mode stops writing.
    testing::ObsOperatorClient hand(obs.port(), obs.password());
    hand.call("SetInputSettings",
              {{"inputName", binding().cover}, {"inputSettings", {{"color", 4278190335u}}}, {"overlay", true}});
    const std::string waits = "Авто. Заставка не принадлежит программе. Авто ожидает проверки источников";
    harness.drain_until([&] { return camera.status().get() == waits; });
    settle_until([&] { return testing::WindowManager::demands_attention(id); });
    EXPECT_EQ(harness.alerts.size(), 1u);
    EXPECT_EQ(window.windowTitle(), title);

    // The same failure, retried every 2 seconds, calls no more; the operator's activation ends the call.
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        app.drain();
    }
    EXPECT_EQ(harness.alerts.size(), 1u);
    testing::WindowManager::activate(id);
    settle_until([&] { return window.isActiveWindow() && !testing::WindowManager::demands_attention(id); });
    EXPECT_EQ(camera.status().get(), waits);

    // Minimised again, the operator takes over with "Ручной": nothing calls.
    minimise();
    QTest::mouseClick(camera.button("control_manual"), Qt::LeftButton);
    harness.drain_until([&] { return camera.status().get() == "Ручной. Ручной режим"; });
    for (int i = 0; i < 30; ++i) {
        QTest::qWait(100);
        app.drain();
    }
    EXPECT_FALSE(testing::WindowManager::demands_attention(id));
    EXPECT_EQ(harness.alerts.size(), 1u);
}

}  // namespace
}  // namespace lumarest
