// The overlay path end to end with real peers: the club simulator, a headless OBS Studio, and the
// program's coordinator with its real graphics session, overlay server and OBS client, driven
// through the main tab's widgets. Runs on an X server (xvfb-run) so the window is a real one.

#include <algorithm>
#include <string>
#include <vector>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "app/real/operator_steps.h"
#include "core/files.h"
#include "game/overlay_state.h"
#include "obs/obs_adapter.h"
#include "server/public_server.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
#include "support/raw_http_client.h"
#include "support/real_obs.h"
#include "ui/layout_audit.h"
#include "ui/main_panel.h"
#include "ui/main_panel_fonts.h"

namespace lumarest {
namespace {

const char* const SCENE = "Игровой стол";

TEST(OverlayPath, FromTheMainTabToVisibleCardsInObs) {
    testing::ClubSimulator club({"--approve-after", "0.3", "--speed", "2"});
    testing::RealObs obs("app-overlay-path");
    testing::ObsOperatorClient hand(obs.port(), obs.password());
    hand.call("CreateScene", {{"sceneName", SCENE}});

    testing::AppHarness harness({.platform = PLATFORM_LINUX,
                                 .backend = club.origin(),
                                 .session_publishes = true,
                                 .credentials_setup = {},
                                 .site = {},
                                 .root = {}});
    App& app = *harness.app;
    MainWindow& window = *harness.window;
    MainPanel& panel = app.main_panel();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The simulator approves the code and starts its game; the served state gets the roster.
    harness.drain_until([&] { return has_roster(*app.server().state()); });

    testing::connect_obs(harness, obs);
    ASSERT_EQ(panel.obs_text().get(), "OBS подключён.");

    ASSERT_NO_FATAL_FAILURE(testing::pick(panel.scenes(), SCENE));
    ASSERT_EQ(panel.scene().get(), SCENE);

    QTest::mouseClick(panel.prepare_button(), Qt::LeftButton);
    harness.finish_action();
    ASSERT_EQ(panel.obs_text().get(), "Плашки готовы и пока скрыты.");
    ASSERT_TRUE(panel.show_button()->isEnabled());
    QTest::mouseClick(panel.show_button(), Qt::LeftButton);
    harness.finish_action();
    // Which text confirms the show depends on whether the simulator's last state was fresh by then.
    const std::vector<std::string> shown = {
        "OBS подтвердил: плашки включены",
        "Плашки включены: последние полученные роли сохранены; выделение скрыто",
        "Плашки включены: последний состав, роли и выделение скрыты",
    };
    const std::string shown_text = panel.obs_text().get();
    EXPECT_TRUE(std::ranges::find(shown, shown_text) != shown.end())
        << "the show ended with \"" << shown_text << "\", not with one of its confirmations";

    // What OBS itself holds: the cards source visible in the scene, pointed at our page.
    const std::string name = app.obs().identity().inputName;
    const json settings = hand.call("GetInputSettings", {{"inputName", name}})["inputSettings"];
    EXPECT_EQ(settings["url"], app.server().url());
    const json items = hand.call("GetSceneItemList", {{"sceneName", SCENE}})["sceneItems"];
    bool visible = false;
    for (const auto& item : items)
        if (item["sourceName"] == name) visible = item["sceneItemEnabled"].get<bool>();
    EXPECT_TRUE(visible);

    // The address answers the page from our server, and its state carries the simulator's players.
    const std::string url = settings["url"].get<std::string>();
    const std::string page_target = url.substr(url.find('/', std::string("http://").size()));
    const testing::RawReply page = testing::http_get(app.server().port(), page_target);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("graphic.js"), std::string::npos);
    const testing::RawReply state_reply =
        testing::http_get(app.server().port(), page_target.substr(0, page_target.rfind('/') + 1) + "state");
    ASSERT_EQ(state_reply.status, 200);
    const json state = json::parse(state_reply.body);
    ASSERT_EQ(state["players"].size(), 10u);
    EXPECT_FALSE(state["players"][0]["displayName"].get<std::string>().empty());

    // The window as the operator sees it, and at the minimum size with every font of the tab larger.
    testing::save_window(window, obs.release(), "window_900x720.png");
    EXPECT_EQ(clipped_widgets(*panel.frame()), std::vector<std::string>{});
    window.resize(760, 660);
    panel.set_fonts(enlarged_fonts(panel.fonts()));
    QApplication::processEvents();
    testing::save_window(window, obs.release(), "window_760x660_larger_text.png");
    EXPECT_EQ(clipped_widgets(*panel.frame()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumarest
