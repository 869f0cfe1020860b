/*
 * Tests the camera tab from the outside: records go in through render(), clicks and key presses go
 * in through the widgets, and the tests compare the shown texts and the commands that come out.
 * ControlWindow supplies the panel with a session of lambdas that write each command as one line
 * of text into a shared list, so a test can check content and order at once. The mapping from a
 * night entry to a mode is tested separately, without a window.
 */
#include "ui/control_panel.h"

#include "ui/main_panel_fonts.h"
#include "ui/panel_fixture.h"

#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

// The buttons that act on the sources directly: the tests expect them enabled in manual mode and
// disabled while auto is on.
const char* const MANUAL_BUTTONS[] = {"control_day", "control_night", "control_mute", "control_unmute"};

// The camera tab in a window shaped like the operator window, its session calls recorded.
class ControlWindow {
public:
    explicit ControlWindow(json config = {{"scene", "Игра"}, {"camera", "Камера 1"}, {"microphone", "Микрофон"}})
        : tabs(new QTabWidget) {
        window.setCentralWidget(tabs);
        window.setMinimumSize(760, 660);
        // Takes index 0, so that the tab which the panel adds to the same widget is number 1, as
        // the code below and the tests assume.
        tabs->addTab(new QWidget, QString::fromUtf8("Эфир и плашки"));
        panel = std::make_unique<ControlPanel>(
            tabs,
            ControlPanelSession{
                .config = [config] { return config; },
                .latest_mode = [this] { return latest; },
                .manual =
                    [this](const std::optional<std::string>& reason) {
                        // The marker shows that the panel passed no reason at all, which an empty
                        // string would not make clear.
                        calls.push_back("manual: " + reason.value_or("(default)"));
                    },
                .command =
                    [this](const std::string& action, const json& data) {
                        // Canonical JSON makes the text independent of the order in which the
                        // panel fills in the keys, so the tests can compare whole strings.
                        calls.push_back(action + " " + write_json(data, JsonStyle::canonical()));
                    },
            },
            [] { return std::string("Финальный стол"); });
        tabs->setCurrentIndex(1);
    }
    void show_at(int width, int height) {
        window.resize(width, height);
        window.show();
        testing::settle();
    }
    bool manual_buttons_enabled() const {
        for (const char* name : MANUAL_BUTTONS)
            if (!panel->button(name)->isEnabled()) return false;
        return true;
    }

    QMainWindow window;
    QTabWidget* tabs;
    std::optional<std::string> latest;
    std::vector<std::string> calls;
    // Declared last and so destroyed first, while the tab widget, which the window owns, still
    // exists. Its session captures this and uses latest and calls, so they have to outlive it too.
    std::unique_ptr<ControlPanel> panel;
};

TEST(NightMode, EntriesAndManualNights) {
    // The entry that follows the game gives "game" for auto. A manual night needs a definite mode,
    // so it takes the latest known one, or "closed" when there is none. The two explicit entries
    // win over both: "closed" stays although the latest mode is "open". An unknown entry counts as
    // following the game.
    const struct {
        const char* entry;
        bool manual;
        std::optional<std::string> latest;
        const char* mode;
    } cases[] = {
        {"По настройке игры", false, std::nullopt, "game"}, {"По настройке игры", true, std::nullopt, "closed"},
        {"По настройке игры", true, "open", "open"},        {"Закрытая ночь", true, "open", "closed"},
        {"Открытая ночь", false, std::nullopt, "open"},     {"что-то иное", false, "open", "game"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(night_mode_value(c.entry, c.manual, c.latest), c.mode) << c.entry << " manual " << c.manual;
}

TEST(ControlPanel, ItsTabTextsAndTheSettingsPreselection) {
    ControlWindow window;
    EXPECT_EQ(window.tabs->tabText(1), QString::fromUtf8("Камера и микрофон"));
    EXPECT_EQ(window.panel->camera().get(), "Камера 1");
    EXPECT_EQ(window.panel->microphone().get(), "Микрофон");
    EXPECT_EQ(window.panel->mode().get(), "По настройке игры");
    EXPECT_EQ(window.panel->status().get(), "Ручной режим. Сначала подготовьте плашки в нужной сцене");
    EXPECT_EQ(window.panel->game_status().get(), "Свежесть данных игры ещё не проверена");
    EXPECT_EQ(window.panel->modes()->count(), 3);
    EXPECT_TRUE(window.manual_buttons_enabled());
    // A config without the key must give an empty choice, not an error.
    EXPECT_EQ(ControlWindow(json::object()).panel->camera().get(), "");
}

TEST(ControlPanel, RecordsRenderOnlyWhatTheyCarry) {
    ControlWindow window;
    window.panel->render({{"text", "Ручной режим"}, {"auto", false}});
    EXPECT_EQ(window.panel->status().get(), "Ручной. Ручной режим");
    EXPECT_TRUE(window.manual_buttons_enabled());

    window.panel->render({{"text", "Авто включено: следуем дню и ночи игры"}, {"auto", true}});
    EXPECT_EQ(window.panel->status().get(), "Авто. Авто включено: следуем дню и ночи игры");
    for (const char* name : MANUAL_BUTTONS) EXPECT_FALSE(window.panel->button(name)->isEnabled()) << name;

    // This record has neither text nor auto, so the status line and the disabled buttons must stay
    // as the record before left them.
    window.panel->render({{"gameText", "Свежие данные игры получены"}});
    EXPECT_EQ(window.panel->game_status().get(), "Свежие данные игры получены");
    EXPECT_EQ(window.panel->status().get(), "Авто. Авто включено: следуем дню и ночи игры");
    EXPECT_FALSE(window.panel->button("control_day")->isEnabled()) << "a record without auto keeps the buttons";

    // The prefix comes from the record itself: a text without auto is shown as manual, although
    // the last auto received was true.
    window.panel->render({{"text", "Нет связи с OBS. Ручной режим сохранён"}});
    EXPECT_EQ(window.panel->status().get(), "Ручной. Нет связи с OBS. Ручной режим сохранён");

    // The configured camera comes second in this list, so the check below fails if the panel
    // simply selects the first entry of a new list.
    window.panel->render({{"text", "Выберите камеру и микрофон. Эфир не изменён"},
                          {"cameras", {"Камера 2", "Камера 1"}},
                          {"microphones", {"Микрофон", "Гарнитура"}},
                          {"auto", false}});
    EXPECT_EQ(window.panel->cameras()->count(), 2);
    EXPECT_EQ(window.panel->cameras()->currentText(), QString::fromUtf8("Камера 1"));
    EXPECT_EQ(window.panel->microphones()->currentText(), QString::fromUtf8("Микрофон"));
    EXPECT_TRUE(window.manual_buttons_enabled());
    EXPECT_TRUE(window.calls.empty()) << "lists set by the program switch nothing";
}

TEST(ControlPanel, ButtonsSendTheirCommands) {
    // No record is rendered first, so the panel is in its initial manual mode with the configured
    // sources. The scene in the expected commands is the one from the panel's last constructor
    // argument, not the "scene" of the config.
    ControlWindow window;
    window.panel->button("control_discover")->click();
    window.panel->button("control_prepare")->click();
    window.panel->button("control_auto")->click();
    window.panel->button("control_night")->click();
    // The same button now has to send "open" instead of "closed": the panel must ask for the
    // latest mode at each click and not keep an earlier answer.
    window.latest = "open";
    window.panel->button("control_night")->click();
    window.panel->button("control_day")->click();
    window.panel->button("control_mute")->click();
    window.panel->button("control_unmute")->click();
    window.panel->button("control_manual")->click();
    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                R"(discover {"scene":"Финальный стол"})",
                                R"(prepare {"camera":"Камера 1","microphone":"Микрофон","scene":"Финальный стол"})",
                                R"(auto {"mode":"game"})",
                                R"(night {"mode":"closed"})",
                                R"(night {"mode":"open"})",
                                R"(day {})",
                                R"(mute {"muted":true})",
                                R"(mute {"muted":false})",
                                "manual: (default)",
                            }));
}

TEST(ControlPanel, PicksByTheOperatorSwitchToManual) {
    ControlWindow window;
    window.show_at(900, 720);
    // The current choice is the first entry of both lists, so one press of Down below moves to the
    // second.
    window.panel->render({{"cameras", {"Камера 1", "Камера 2"}}, {"microphones", {"Микрофон", "Гарнитура"}}});
    const struct {
        QComboBox* list;
        TextValue& value;
        const char* now;
        const char* reason;
    } cases[] = {
        {window.panel->cameras(), window.panel->camera(), "Камера 2",
         "Выбор источника изменён. Подготовьте управление заново"},
        {window.panel->microphones(), window.panel->microphone(), "Гарнитура",
         "Выбор источника изменён. Подготовьте управление заново"},
        {window.panel->modes(), window.panel->mode(), "Закрытая ночь", "Режим ночи изменён. Включите Авто отдельно"},
    };
    for (const auto& c : cases) {
        window.calls.clear();
        c.list->setFocus();
        // A real key press is needed, since a change made by the program is expected to send
        // nothing. Each pick must send exactly one manual command.
        QTest::keyClick(c.list, Qt::Key_Down);
        EXPECT_EQ(c.value.get(), c.now);
        EXPECT_EQ(window.calls, std::vector<std::string>{std::string("manual: ") + c.reason});
    }
    window.calls.clear();
    // The last pick left the night entry on "Закрытая ночь", so auto now sends "closed" where the
    // untouched panel sends "game".
    window.panel->button("control_auto")->click();
    EXPECT_EQ(window.calls, std::vector<std::string>{R"(auto {"mode":"closed"})"});
}

TEST(ControlPanel, NothingIsCutOffAtBothSizesAlsoWithLargerText) {
    const json longest{{"text", "Данные судьи устарели; ручное управление доступно. Авто ожидает проверки источников"},
                       {"gameText", "Нет свежих данных судьи; ручное управление доступно"},
                       {"cameras", {"Основная камера трансляции — финальный стол, вечерняя сессия"}},
                       {"microphones", {"Микрофон ведущего (USB Audio Device, левый канал)"}},
                       {"auto", true}};
    // Lives outside the lambda because the lambda returns a reference to the window inside it,
    // which the caller still has to measure.
    std::optional<ControlWindow> window;
    testing::expect_nothing_cut_off_at_both_sizes("camera_tab", [&](bool, int width, int height) -> QWidget& {
        window.reset();
        // The config names the same long sources as the record, so the longest texts are the ones
        // selected in the lists. They are rendered before the window is shown, so the layout
        // starts out with them.
        window.emplace(json{{"camera", longest["cameras"][0]}, {"microphone", longest["microphones"][0]}});
        window->panel->render(longest);
        window->show_at(width, height);
        return window->window;
    });
}

}  // namespace
}  // namespace lumarest
