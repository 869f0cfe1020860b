/*
 * Renders the main tab in three states with long texts and expects nothing to be cut off, at 900
 * by 720 and at 760 by 660 with larger fonts. A table pairs a state's name with the function that
 * renders it; both size tests walk the table, build a fresh window for each entry, render, show,
 * and pass the window to one shared check. That check runs two audits, compares the widths of the
 * upper sections and saves a picture.
 */
#include "ui/panel_fixture.h"

#include "core/utf8.h"
#include "ui/connection_copy.h"
#include "ui/layout_audit.h"
#include "ui/operator_actions.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumarest {
namespace {

using testing::LargerText;
using testing::PanelWindow;

// 59 characters of Cyrillic words with a long dash and a comma.
const std::string LONG_SCENE = "Основная сцена трансляции — финальный стол, вечерняя сессия";
const std::string OTHER_SCENE = "Другая сцена";

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The pairing code on display, nothing connected.
void render_pairing(MainPanel& panel) {
    panel.render_connection(connection_copy("Код подключения: 7F3A90C2B1"));
    panel.render_actions(operator_actions({.busy = false, .connected = false, .scene = "", .prepared_scene = {}}));
}

// Connected with the long scene selected and prepared, waiting for the judge's next game.
void render_waiting(MainPanel& panel) {
    // The names go in before the value, so that the long scene is an entry of the list and is
    // shown as the selected one.
    panel.set_scene_names({LONG_SCENE, OTHER_SCENE});
    panel.scene().set(LONG_SCENE);
    panel.obs_text().set("OBS подключён. Пароль сохранён.");
    panel.render_connection(connection_copy("Ожидаем следующую игру"));
    panel.render_actions(
        operator_actions({.busy = false, .connected = true, .scene = LONG_SCENE, .prepared_scene = LONG_SCENE}));
}

// The longest texts the tab shows at once.
void render_trouble(MainPanel& panel) {
    panel.set_scene_names({LONG_SCENE, OTHER_SCENE});
    panel.scene().set(OTHER_SCENE);
    panel.obs_text().set("OBS подключён. Пароль не удалось сохранить; при новом запуске введите его снова.");
    panel.render_connection(
        connection_copy("Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 30 с", true));
    // The selected scene differs from the one holding the cards, a state in which Hide is enabled
    // and Show is not.
    panel.render_actions(
        operator_actions({.busy = false, .connected = true, .scene = OTHER_SCENE, .prepared_scene = LONG_SCENE}));
}

// The name goes into failure messages and into the picture's file name, so it must be unique and
// usable in a file name.
struct Case {
    const char* name;
    void (*render)(MainPanel&);
};
const Case CASES[] = {{"pairing", render_pairing}, {"waiting", render_waiting}, {"trouble", render_trouble}};

// The packaged program's own bounds check: inside the window, buttons as wide and labels as tall as
// their size hints.
std::vector<std::string> outside_the_window_rules(QWidget& window) {
    std::vector<std::string> found;
    // Both rectangles are in global coordinates, so a widget at any depth can be compared with the
    // window directly.
    const QRect bounds(window.mapToGlobal(QPoint(0, 0)), window.size());
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        // Widgets on the tabs not selected are not visible and are passed over, as are children
        // that are windows of their own, such as a combo box's open list.
        if (!widget->isVisible() || widget->isWindow()) continue;
        const std::string name = widget->objectName().toStdString();
        if (!bounds.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())))
            found.push_back(name + " outside");
        if (qobject_cast<QPushButton*>(widget) && widget->width() < widget->sizeHint().width()) {
            found.push_back(name + " button text clipped");
        }
        if (qobject_cast<QLabel*>(widget) && widget->height() < widget->sizeHint().height()) {
            found.push_back(name + " label text clipped");
        }
    }
    return found;
}

// Checks the view and then saves it as "main_tab_{artefact}.png" in the test artefacts.
void expect_nothing_cut_off(PanelWindow& window, const char* what, const std::string& artefact) {
    const std::vector<std::string> clipped = clipped_widgets(window.window());
    // The checks here do not stop the function, so the picture is saved for a failing view as
    // well.
    EXPECT_TRUE(clipped.empty()) << what << ":\n" << joined(clipped);
    const std::vector<std::string> broken = outside_the_window_rules(window.window());
    EXPECT_TRUE(broken.empty()) << what << ":\n" << joined(broken);
    QWidget* frame = window.panel().frame();
    // The sections are found by object name, so renaming one in the panel has to be matched here.
    EXPECT_EQ(frame->findChild<QWidget*>(QStringLiteral("obs_section"))->width(),
              frame->findChild<QWidget*>(QStringLiteral("game_section"))->width())
        << what << ": the two upper sections differ in width";
    testing::save_artifact(window.window(), QString::fromStdString("main_tab_" + artefact + ".png"));
}

TEST(MainPanelLayout, LongSceneNameFixture) {
    // Counts code points, not bytes: a Cyrillic letter takes two bytes in UTF-8. An edit that
    // shortens the name would weaken the layout tests, and fails here first.
    EXPECT_EQ(codepoint_length(LONG_SCENE), 59u);
}

TEST(MainPanelLayout, NothingIsCutOffAtTheNormalSize) {
    for (const Case& state : CASES) {
        PanelWindow window;
        state.render(window.panel());
        window.show_at(900, 720);
        expect_nothing_cut_off(window, state.name, std::string("900x720_") + state.name);
    }
}

TEST(MainPanelLayout, NothingIsCutOffAtTheMinimumSizeWithLargerText) {
    for (const Case& state : CASES) {
        PanelWindow window;
        // Measured before the fonts grow, as the base for the comparison below.
        const int body_line = QFontMetrics(window.panel().fonts().body).lineSpacing();
        // Declared after the window and so destroyed before it: the destructor sets the old fonts
        // on a panel that must still exist.
        LargerText larger(window.panel());
        // Stops the test if the fonts did not grow, since the rest would then only repeat the
        // normal size. Line spacing is a whole number of pixels, so the limit is 1.2 and not the
        // full 1.25.
        ASSERT_GE(QFontMetrics(window.panel().fonts().body).lineSpacing(), 1.2 * body_line);
        state.render(window.panel());
        window.show_at(760, 660);
        expect_nothing_cut_off(window, state.name, std::string("760x660_larger_text_") + state.name);
    }
}

}  // namespace
}  // namespace lumarest
