// The operator's first minute with an OBS 32 that has never been online: shortly after its port
// opens, OBS blocks its main thread for about ten seconds waiting for streaming-service lists it
// cannot fetch. The program is connected and the cards and the automation are prepared through the
// window at once, without waiting for OBS to recover. Each step must either complete or fail with
// its own operator text and complete when pressed again; afterwards a client of its own reads what
// OBS holds, which must be whole: nothing made twice, nothing made halfway.

#include <map>
#include <set>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "app/real/operator_steps.h"
#include "control/artwork_cache.h"
#include "control/control_binding.h"
#include "control/control_session.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_values.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ObsOperatorClient;

const std::string SCENE = "Игровой стол";
const std::string CAMERA = "Камера стола";
const std::string MICROPHONE = "Микрофон судьи";
constexpr int MOST_PRESSES = 6;

// What the operator may read when OBS does not answer in time: the coordinator's text for a lost
// OBS, and the control session's.
const std::set<std::string> MAIN_FAILURES = {OBS_UNAVAILABLE_TEXT};
const std::set<std::string> CONTROL_FAILURES = {"Ручной. Нет связи с OBS. Ручной режим сохранён"};

class ObsStartFreeze : public ::testing::Test {
protected:
    ObsStartFreeze() {
        // Creating inputs does not wait for OBS's main thread; only loading must be over (207 before).
        ObsOperatorClient hand(obs.port(), obs.password());
        EXPECT_TRUE(eventually([&] { return hand.status_of("GetSceneList") == 100; }, 60s, 50ms));
        obs.create_camera(SCENE, CAMERA);
        obs.create_microphone(SCENE, MICROPHONE);
    }

    // Presses `button` until `succeeded`; every other outcome, read from `status` once the step is
    // over, must be one of `failures`. Returns what the operator read after each press.
    std::vector<std::string> press_until(QPushButton* button, TextValue& status, const std::function<bool()>& over,
                                         const std::function<bool()>& succeeded,
                                         const std::set<std::string>& failures) {
        std::vector<std::string> seen;
        for (int press = 0; press < MOST_PRESSES; ++press) {
            // The program reconnects on its own after a lost reply; the operator waits for the button.
            harness.drain_until([&] { return button->isEnabled(); });
            int writes = 0;
            const auto counting = QObject::connect(&status, &TextValue::written, [&] { ++writes; });
            QTest::mouseClick(button, Qt::LeftButton);
            harness.drain_until([&] { return writes > 0 && over(); });
            QObject::disconnect(counting);
            seen.push_back(status.get());
            if (succeeded()) return seen;
            EXPECT_TRUE(failures.contains(status.get())) << status.get();
        }
        ADD_FAILURE() << "still failing after " << MOST_PRESSES << " presses: " << seen.back();
        return seen;
    }

    testing::RealObs obs{
        "app-start-freeze", testing::ObsRelease::obs32,
        testing::ObsStart{.readiness = testing::ObsReadiness::port, .scenes = {SCENE}, .never_online = true}};
    testing::ClubSimulator club{{"--approve-after", "0.3", "--speed", "0.001", "--seed", "7"}};
    testing::AppHarness harness{testing::club_game_options(club, obs)};
};

TEST_F(ObsStartFreeze, CardsAndAutomationArePreparedWholeWhileOBSIsBlocked) {
    App& app = *harness.app;
    MainPanel& main = app.main_panel();
    ControlPanel& camera = app.control_panel();
    harness.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.window));
    // The standby picture is in the artwork cache before the operator prepares, as on a club's evening.
    const std::string standby = club.status()["covers"]["standby"];
    const std::string digest = standby.substr(standby.rfind('/') + 1);
    harness.drain_until([&] { return std::filesystem::exists(app.root() / ArtworkCache::DIRECTORY / digest); });

    // The main tab: connect, then the cards in the scene that OBS loaded.
    testing::enter_obs_login(main, obs);
    const auto idle = [&] { return !app.busy(); };
    const auto connected = press_until(
        main.connect_button(), main.obs_text(), idle, [&] { return main.obs_text().get() == "OBS подключён."; },
        MAIN_FAILURES);
    ASSERT_NO_FATAL_FAILURE(testing::pick(main.scenes(), SCENE));
    const auto cards = press_until(
        main.prepare_button(), main.obs_text(), idle,
        [&] { return main.obs_text().get() == "Плашки готовы и пока скрыты."; }, MAIN_FAILURES);

    // The camera tab: the scene's sources, one camera and one microphone, the automation.
    ASSERT_NO_FATAL_FAILURE(testing::show_tab(*harness.window, CONTROL_TAB_TITLE));
    const auto listed = [&] {
        return camera.cameras()->findText(QString::fromStdString(CAMERA)) >= 0 &&
               camera.microphones()->findText(QString::fromStdString(MICROPHONE)) >= 0;
    };
    const auto ended = [&] { return listed() || CONTROL_FAILURES.contains(camera.status().get()); };
    const auto discovered =
        press_until(camera.button("control_discover"), camera.status(), ended, listed, CONTROL_FAILURES);
    ASSERT_NO_FATAL_FAILURE(testing::pick(camera.cameras(), CAMERA));
    ASSERT_NO_FATAL_FAILURE(testing::pick(camera.microphones(), MICROPHONE));
    const std::string ready = "Ручной. Управление подготовлено. Режим Ручной; эфир сохранён";
    const auto prepared_now = [&] { return camera.status().get() == ready; };
    const auto prepared = press_until(
        camera.button("control_prepare"), camera.status(),
        [&] { return prepared_now() || CONTROL_FAILURES.contains(camera.status().get()); }, prepared_now,
        CONTROL_FAILURES);
    testing::save_window(*harness.window, obs.release(), "start_freeze_prepared.png");
    for (const auto& [step, texts] : {std::pair{"connect", connected}, std::pair{"cards", cards},
                                      std::pair{"discover", discovered}, std::pair{"automation", prepared}}) {
        std::string joined;
        for (const std::string& text : texts) joined += (joined.empty() ? "" : " | ") + text;
        RecordProperty(step, joined);
    }

    // Whether OBS's main thread was still blocked once every step was over: recorded, not asserted,
    // since a slow machine may need longer for the steps than the freeze lasts.
    try {
        ObsOperatorClient probe(obs.port(), obs.password());
        probe.call("SetCurrentProgramScene", {{"sceneName", SCENE}});
        RecordProperty("obs_blocked_after_the_steps", "no");
    } catch (const std::exception&) {
        RecordProperty("obs_blocked_after_the_steps", "yes");
    }

    // What OBS holds once it answers on its main thread again, read by a client of its own. The
    // standby picture is attached just after the preparation.
    obs.wait_for_main_thread();
    ObsOperatorClient hand(obs.port(), obs.password());
    const ControlBinding binding =
        ControlBinding::from_json(read_json_file(app.root() / ControlFiles::JOURNAL_FILE)["binding"]);
    const std::string& cards_source = binding.cards;
    const std::string artwork = owned_name(ARTWORK_PREFIX, binding.owner);
    harness.drain_until([&] { return hand.status_of("GetInputSettings", {{"inputName", artwork}}) == 100; });

    const json scenes = hand.call("GetSceneList")["scenes"];
    ASSERT_EQ(scenes.size(), 1u) << scenes;
    EXPECT_EQ(scenes[0]["sceneName"], SCENE);
    EXPECT_EQ(scenes[0]["sceneUuid"], binding.sceneUuid);

    std::multiset<std::string> inputs;
    const json listed_inputs = hand.call("GetInputList")["inputs"];
    for (const json& input : listed_inputs) {
        const std::string name = input["inputName"];
        inputs.insert(name);
        if (binding.inputs.contains(name)) {
            EXPECT_EQ(binding.inputs.at(name), input["inputUuid"]) << name;
        }
    }
    EXPECT_EQ(inputs, (std::multiset<std::string>{CAMERA, MICROPHONE, cards_source, binding.cover, artwork}));

    // Every source once in the scene; what the program made is hidden until it is needed.
    std::multiset<std::string> items;
    std::map<std::string, bool> enabled;
    const json scene_items = hand.call("GetSceneItemList", {{"sceneName", SCENE}})["sceneItems"];
    for (const json& item : scene_items) {
        items.insert(item["sourceName"].get<std::string>());
        enabled[item["sourceName"]] = is_true(item["sceneItemEnabled"]);
    }
    EXPECT_EQ(items, inputs);
    EXPECT_FALSE(enabled[cards_source]);
    EXPECT_FALSE(enabled[binding.cover]);
    EXPECT_FALSE(enabled[artwork]);
    EXPECT_TRUE(enabled[CAMERA]);

    const json filters = hand.call("GetSourceFilterList", {{"sourceName", SCENE}})["filters"];
    ASSERT_EQ(filters.size(), 1u) << filters;
    EXPECT_EQ(filters[0]["filterName"], binding.filter);
    EXPECT_FALSE(is_true(filters[0]["filterEnabled"]));
    EXPECT_FALSE(is_true(hand.call("GetInputMute", {{"inputName", MICROPHONE}})["inputMuted"]));
}

}  // namespace
}  // namespace lumarest
