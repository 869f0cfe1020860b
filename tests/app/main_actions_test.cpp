/*
 * Drives the main tab's actions against a fake OBS server and a fake credential store, and checks
 * the status text each one leaves. A test first builds an App for the platform it needs, then
 * connects, and prepares a scene before showing or hiding the cards. Refusals that need no OBS are
 * decided before an action starts, so those tests expect the App not to be busy and nothing to be
 * sent. Losses and reconnects arrive from other threads and are awaited by draining until the text
 * appears.
 */
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_harness.h"
#include "app/port_text.h"
#include "core/files.h"
#include "core/replace_file.h"
#include "credentials/obs_password_store.h"
#include "obs/obs_adapter.h"
#include "server/public_server.h"
#include "support/eventually.h"
#include "support/fake_obs_server.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"

namespace lumarest {
namespace {

const std::string SAVED_PASSWORD_TARGET = "Ravelto Broadcast/application/obs-websocket-password";

// Members are destroyed in reverse order, so the harness and its App go before the fake OBS server
// they are connected to.
struct Actions : ::testing::Test {
    testing::FakeObsServer obs;
    std::unique_ptr<testing::AppHarness> harness;
    App* app = nullptr;

    void build(std::string platform = PLATFORM_LINUX,
               std::function<void(testing::FakeCredentialBackend&)> credentials_setup = {}) {
        // Destroys the previous App before the next one is built; without this, make_unique would
        // construct the new one while the old was still alive. Tests that call build several times
        // depend on it, and must read app afresh afterwards because the old pointer is dead.
        harness.reset();
        harness =
            std::make_unique<testing::AppHarness>(testing::AppHarnessOptions{.platform = std::move(platform),
                                                                             .backend = "http://127.0.0.1:9",
                                                                             .session_publishes = false,
                                                                             .session_posts = true,
                                                                             .credentials_setup = credentials_setup,
                                                                             .site = {},
                                                                             .root = {}});
        app = harness->app.get();
    }
    void SetUp() override {
        obs.model()->add_scene("Игра");
        obs.model()->add_scene("Перерыв");
    }
    MainPanel& panel() { return app->main_panel(); }
    std::string status() { return panel().obs_text().get(); }

    // Writes both fields on every call, so the default empty password also wipes whatever the
    // field held, including one read from the store at start.
    void connect(const std::string& port, const std::string& password = "") {
        panel().port().set(port);
        panel().password().set(password);
        app->connect();
        harness->finish_action();
    }
    void connect_ok(const std::string& password = "") { connect(std::to_string(obs.port()), password); }

    json roster_state(bool stale, bool connection_lost, bool roles_visible) {
        return {{"gameId", "g-1"},
                {"version", 3},
                {"stale", stale},
                {"connectionLost", connection_lost},
                {"rolesVisible", roles_visible},
                {"players", json::array({{{"seat", 1}, {"name", "Аня"}}})}};
    }
};

TEST_F(Actions, ConstructionEnablesOnlyConnect) {
    build();
    EXPECT_TRUE(panel().connect_button()->isEnabled());
    EXPECT_FALSE(panel().prepare_button()->isEnabled());
    EXPECT_FALSE(panel().show_button()->isEnabled());
    EXPECT_FALSE(panel().hide_button()->isEnabled());
}

TEST_F(Actions, PortTexts) {
    build();
    for (const char* bad : {"0", "65536", "abc", "", "44 55"}) {
        // Cleared for each row, so the text has to be written again by that row's own refusal and
        // cannot be left over from the one before.
        panel().obs_text().set("");
        panel().port().set(bad);
        app->connect();
        // A bad port is refused on the spot, without starting an action.
        EXPECT_FALSE(app->busy()) << bad;
        EXPECT_EQ(status(), PORT_RANGE_TEXT) << bad;
    }
    EXPECT_EQ(obs.connections(), 0);
    // Spaces around the number are accepted while a space inside it, as in "44 55" above, is not.
    // The count of 1 also shows that none of the refused ports led to a connection.
    connect(" " + std::to_string(obs.port()) + " ");
    EXPECT_EQ(status(), "OBS подключён.");
    EXPECT_EQ(obs.connections(), 1);
}

TEST_F(Actions, ConnectElsewhereStoresNoPassword) {
    obs.set_password("секрет");
    build();
    connect_ok("секрет");
    EXPECT_EQ(status(), "OBS подключён.");
    EXPECT_EQ(panel().password().get(), "");
    // The password is used for the connection and cleared from the field, but outside Windows
    // nothing is written to the store.
    EXPECT_EQ(harness->backend->size(), 0u);
    EXPECT_EQ(panel().scenes()->count(), 2);
}

TEST_F(Actions, WindowsPasswordPaths) {
    obs.set_password("секрет");
    {
        SCOPED_TRACE("a typed password is saved");
        build(PLATFORM_WINDOWS);
        connect_ok("секрет");
        EXPECT_EQ(status(), "OBS подключён. Пароль сохранён.");
        EXPECT_EQ(panel().password().get(), "");
        EXPECT_EQ(harness->backend->item(SAVED_PASSWORD_TARGET), "секрет");
    }
    {
        SCOPED_TRACE("an empty field uses the saved password; it is read into the field at start");
        // Put in place through the setup hook because the App reads the saved password while it is
        // being built; a put after build would leave the field empty.
        build(PLATFORM_WINDOWS,
              [](testing::FakeCredentialBackend& store) { store.put(SAVED_PASSWORD_TARGET, "секрет"); });
        EXPECT_EQ(panel().password().get(), "секрет");
        // Passing "" empties the field that was filled at start. The server demands a password, so
        // a successful connect can only have taken it from the store.
        connect_ok("");
        EXPECT_EQ(status(), "OBS подключён. Пароль сохранён.");
    }
    {
        SCOPED_TRACE("an unreadable saved password stops the connect before anything is sent");
        build(PLATFORM_WINDOWS);
        // Set after build, so the read at start is not affected and the failure hits the read made
        // by connect.
        harness->backend->fail_reads(5);
        // The server lives through all the blocks and has already counted the connections of the
        // earlier ones, so the count is compared with its value here and not with zero.
        const int before = obs.connections();
        panel().port().set(std::to_string(obs.port()));
        panel().password().set("");
        app->connect();
        EXPECT_FALSE(app->busy());
        EXPECT_EQ(status(), "Введите пароль: Windows не смог прочитать сохранённый");
        EXPECT_EQ(obs.connections(), before);
    }
    {
        SCOPED_TRACE("saving fails: the connection stays, the field keeps its text");
        build(PLATFORM_WINDOWS);
        harness->backend->fail_writes(5);
        connect_ok("секрет");
        EXPECT_EQ(status(), "OBS подключён. Пароль не удалось сохранить; при новом запуске введите его снова.");
        EXPECT_EQ(panel().password().get(), "секрет");
        // The failed save must not cost the operator a connection that already works.
        EXPECT_NE(app->obs().socket(), nullptr);
    }
}

TEST_F(Actions, WindowsWithoutAuthenticationKeepsTheSavedPassword) {
    build(PLATFORM_WINDOWS);
    // Stored after build, so the field does not pick it up; the password typed below is a
    // different one, which shows that the old entry is not overwritten.
    harness->backend->put(SAVED_PASSWORD_TARGET, "старый");
    connect_ok("лишний");
    EXPECT_EQ(status(), "OBS подключён. Авторизация выключена, пароль не нужен и не сохранён.");
    EXPECT_EQ(panel().password().get(), "");
    EXPECT_EQ(harness->backend->item(SAVED_PASSWORD_TARGET), "старый");
}

TEST_F(Actions, UnreadableSavedPasswordAtStart) {
    const struct {
        const char* platform;
        std::string status;
    } cases[] = {
        {PLATFORM_WINDOWS, "Не удалось прочитать сохранённый пароль. Введите его снова"},
        {PLATFORM_LINUX, "Откройте OBS и нажмите «Подключить OBS»"},
    };
    // Both rows hold the same unreadable bytes. Only Windows reports them; on Linux the usual
    // starting prompt stays.
    for (const auto& c : cases) {
        // Stored bytes that are not UTF-8 cannot be read back as a password.
        build(c.platform, [](testing::FakeCredentialBackend& store) { store.put(SAVED_PASSWORD_TARGET, "\xff\xfe"); });
        EXPECT_EQ(panel().password().get(), "");
        EXPECT_EQ(status(), c.status) << c.platform;
    }
}

TEST_F(Actions, ReconnectKeepsTheSceneOnlyIfObsStillHasIt) {
    build();
    connect_ok();
    panel().scene().set("Перерыв");
    connect_ok();
    EXPECT_EQ(panel().scene().get(), "Перерыв");
    EXPECT_TRUE(panel().prepare_button()->isEnabled());
    // Removes "Перерыв", the scene added last in SetUp and the one selected here. The reconnect
    // then finds the selection gone, clears it and disables preparing.
    obs.model()->scenes.pop_back();
    connect_ok();
    EXPECT_EQ(panel().scene().get(), "");
    EXPECT_FALSE(panel().prepare_button()->isEnabled());
    EXPECT_FALSE(app->prepared_scene().has_value());
}

TEST_F(Actions, PrepareThenShowAndHideWithTheirTexts) {
    build();
    connect_ok();
    panel().scene().set("Игра");
    app->prepare();
    harness->finish_action();
    EXPECT_EQ(status(), "Плашки готовы и пока скрыты.");
    EXPECT_EQ(app->prepared_scene(), "Игра");

    // The text follows the flags of the published state. A fresh state gives the plain
    // confirmation; a stale one with roles hidden says only the last roster is shown; a stale one
    // with the connection lost and roles still visible says the last roles are kept.
    const struct {
        json state;
        std::string shown;
    } cases[] = {
        {roster_state(false, false, true), "OBS подтвердил: плашки включены"},
        {roster_state(true, false, false), "Плашки включены: последний состав, роли и выделение скрыты"},
        {roster_state(true, true, true), "Плашки включены: последние полученные роли сохранены; выделение скрыто"},
    };
    for (const auto& c : cases) {
        // Published before the cards are shown, since the text depends on the server's state at
        // that time.
        app->server().publish(c.state);
        app->visibility(true);
        harness->finish_action();
        EXPECT_EQ(status(), c.shown);
    }
    app->visibility(false);
    harness->finish_action();
    EXPECT_EQ(status(), "OBS подтвердил: плашки скрыты");
    app->prepare();
    harness->finish_action();
    EXPECT_EQ(status(), "Плашки готовы и пока скрыты.");
}

TEST_F(Actions, ShowingWithoutARosterSendsNothing) {
    build();
    connect_ok();
    panel().scene().set("Игра");
    app->prepare();
    harness->finish_action();
    // A state with a game but an empty player list counts as having no roster.
    app->server().publish({{"gameId", "g-1"}, {"stale", false}, {"players", json::array()}});
    // Drops the requests made by connect and prepare, so that anything found below could only come
    // from the attempt to show.
    obs.clear_requests();
    app->visibility(true);
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(status(), "Состав ещё не получен. Откройте игру на телефоне и дождитесь состава");
    EXPECT_TRUE(obs.requests().empty());
}

TEST_F(Actions, DeclinedDialogsChangeNothing) {
    build();
    // A pairing of the club that only a re-pair replaces. The game link's thread takes the re-pair
    // request in its own time, so an accepted one shows in the file it leaves.
    const std::filesystem::path config = harness->dir / "root" / "game.json";
    replace_file(config, R"({"clubId":"c-1"})");
    int hooks = 0;
    app->hooks().before_re_pair = [&] { ++hooks; };
    // Answers are used up in order: the first declines the re-pair, the second the quit. The
    // titles in asked confirm that both questions were really put.
    harness->answers = {false, false};
    app->repair();
    app->quit();
    EXPECT_EQ(harness->asked, (std::vector<std::string>{"Новый код подключения", "Завершить?"}));
    EXPECT_EQ(hooks, 0);
    EXPECT_FALSE(app->session().re_pair().is_set());
    EXPECT_EQ(read_file(config), R"({"clubId":"c-1"})");
    EXPECT_FALSE(app->closing());
    EXPECT_FALSE(harness->window.isNull());

    harness->answers = {true};
    app->repair();
    // The hook runs inside repair itself, so it can be checked at once, unlike the file below.
    EXPECT_EQ(hooks, 1);
    EXPECT_TRUE(testing::eventually([&] { return read_file(config) == "{}"; })) << read_file(config);
}

TEST_F(Actions, LostRestoredAndDroppedConnectionTexts) {
    obs.set_password("пароль");
    build();
    connect_ok("пароль");
    // The keep-alive notices the loss and reconnects under the back-off; the drain shows both.
    // OBS refuses connections until the loss has been shown, so no reconnect can overtake it.
    obs.refuse_connections(true);
    obs.drop_connections();
    harness->drain_until([&] { return status() == "Связь с OBS прервана. Переподключаемся…"; });
    EXPECT_FALSE(panel().prepare_button()->isEnabled());
    obs.refuse_connections(false);
    harness->drain_until([&] { return status() == "Связь с OBS восстановлена."; });
    EXPECT_NE(app->obs().socket(), nullptr);

    obs.refuse_connections(true);
    obs.drop_connections();
    harness->drain_until([&] { return status() == "Связь с OBS прервана. Переподключаемся…"; });
    // Changed while connections are still refused, so the next successful reconnect is certain to
    // meet an OBS without this request.
    obs.omit_request("SetSceneItemTransform");  // the OBS that comes back cannot carry the cards
    obs.refuse_connections(false);
    harness->drain_until([&] { return status() == "Проверьте OBS и подключитесь заново."; });
    // The credentials are forgotten along with the failed check, in line with the text asking the
    // operator to connect again.
    EXPECT_FALSE(app->obs().credentials().has_value());
}

// Every main-tab action that can disturb what the automation controls hands it back to the
// operator first, with its own line on the camera tab; showing and hiding the cards do not.
TEST_F(Actions, MainTabActionsHandTheAutomationBackToTheOperator) {
    build();
    auto camera_status = [&] { return app->control_panel().status().get(); };
    auto shows = [&](const std::string& text) {
        // The camera tab puts the manual mode in front of the reason, so each expected line is
        // built from the same prefix.
        harness->drain_until([&] { return camera_status() == "Ручной. " + text; });
    };
    connect_ok();
    shows("Переподключение OBS. После проверки включите Авто отдельно");
    panel().scene().set("Игра");
    app->prepare();
    harness->finish_action();
    shows("Подготовка плашек. Ручной режим");
    app->visibility(true);
    harness->finish_action();
    app->visibility(false);
    harness->finish_action();
    // Extra drains give a late message the chance to appear before the status is checked as
    // unchanged.
    for (int i = 0; i < 5; ++i) app->drain();
    EXPECT_EQ(camera_status(), "Ручной. Подготовка плашек. Ручной режим") << "showing and hiding keep the mode";
    panel().scenes()->setFocus();
    // A real key press counts as the operator's choice in the combo box, unlike the scene set from
    // code above.
    QTest::keyClick(panel().scenes(), Qt::Key_Down);
    shows("Сцена выбрана оператором. Ручной режим");
    harness->answers = {true};
    app->repair();
    shows("Новый код подключения. Ручной режим");
}

}  // namespace
}  // namespace lumarest
