/*
 * Exercises MainPanel in the shared fixture's window in both directions: actions, connection
 * records and text values go in and the widgets are read back, then clicks and key events go in
 * and the recorded calls and text values are read back. Most inputs come from operator_actions and
 * connection_copy, so the expected texts cover those functions together with the panel. Tests that
 * send mouse or key events, or read laid-out widths, call show_at first; others work on a window
 * that is never shown. The scene selector has a fixture of its own that also counts writes to the
 * scene value.
 */
#include "ui/panel_fixture.h"

#include "ui/connection_copy.h"
#include "ui/operator_actions.h"
#include "ui/wrapped_label.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumarest {
namespace {

using testing::PanelWindow;
using testing::settle;

const std::string X = "Игровой стол";
const std::string Y = "Перерыв";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Finds a child by object name and type. If there is none, a failure with the name is recorded,
// but the test goes on and the caller gets null.
template <typename T>
T* child(MainPanel& panel, const char* name) {
    T* found = panel.frame()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Typing as the operator does; QTest::keyClicks knows no Cyrillic keys.
void type_text(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        // A line edit inserts the text carried by the event, so the key code can stay unknown. One
        // QChar per event is enough for letters of a single UTF-16 unit, as Cyrillic ones are.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

std::string label_text(MainPanel& panel, const char* name) {
    return child<QLabel>(panel, name)->text().toStdString();
}

// Some tests fill this by position, so the order connect, prepare, show, hide must stay.
struct Enabled {
    bool connect, prepare, show, hide;
};

void expect_main_actions(MainPanel& panel, Enabled expected) {
    EXPECT_EQ(panel.connect_button()->isEnabled(), expected.connect);
    EXPECT_EQ(panel.prepare_button()->isEnabled(), expected.prepare);
    EXPECT_EQ(panel.show_button()->isEnabled(), expected.show);
    EXPECT_EQ(panel.hide_button()->isEnabled(), expected.hide);
}

// The inputs that the operator may change only while no action runs.
void expect_inputs_enabled(MainPanel& panel, bool enabled) {
    EXPECT_EQ(panel.port_entry()->isEnabled(), enabled);
    EXPECT_EQ(panel.password_entry()->isEnabled(), enabled);
    EXPECT_EQ(panel.repair_button()->isEnabled(), enabled);
    EXPECT_EQ(panel.scenes()->isEnabled(), enabled);
    // Holds whether the inputs are enabled or not: a scene can be picked from the list but not
    // typed in.
    EXPECT_FALSE(panel.scenes()->isEditable());
}

TEST(MainPanel, StartsWithOnlyConnectEnabledAndTheInitialTexts) {
    PanelWindow window;
    MainPanel& panel = window.panel();

    // Nothing has been rendered yet, so this test sees what the constructor alone sets up.
    expect_main_actions(panel, {.connect = true, .prepare = false, .show = false, .hide = false});
    expect_inputs_enabled(panel, true);
    EXPECT_TRUE(panel.copy_button()->isEnabled());
    EXPECT_TRUE(child<QPushButton>(panel, "quit_button")->isEnabled());

    // The value and the label showing it are checked separately: the first could be right while
    // the label is not connected to it.
    EXPECT_EQ(panel.air_hint().get(), "Подключите OBS и выберите сцену.");
    EXPECT_EQ(label_text(panel, "air_hint"), "Подключите OBS и выберите сцену.");
    EXPECT_EQ(label_text(panel, "obs_status"), "Откройте OBS и нажмите «Подключить OBS»");
    EXPECT_EQ(label_text(panel, "game_title"), "Подключаем Ravelto…");
    EXPECT_EQ(label_text(panel, "connection_detail"), "Сохранённая привязка к клубу восстановится сама");
    EXPECT_EQ(panel.port_entry()->text(), QStringLiteral("4455"));
    EXPECT_EQ(panel.password().get(), "");
    EXPECT_EQ(panel.scene().get(), "");
    EXPECT_EQ(panel.code_text().get(), "");
    // The window is not shown here, so isVisible() would be false for any widget. isVisibleTo()
    // tells whether the row would appear once the frame is shown.
    EXPECT_FALSE(panel.code_row()->isVisibleTo(panel.frame()));

    EXPECT_EQ(child<QGroupBox>(panel, "obs_section")->title(), QString::fromUtf8("  1 · Подключение OBS  "));
    EXPECT_EQ(child<QGroupBox>(panel, "game_section")->title(), QString::fromUtf8("  2 · Игра судьи  "));
    EXPECT_EQ(child<QGroupBox>(panel, "air_section")->title(), QString::fromUtf8("  3 · Сцена и плашки в эфире  "));
}

TEST(MainPanel, BusyDisablesTheActionsAndTheInputs) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    // Connected, with the selected scene prepared, would enable all four actions, so busy alone
    // must be what turns them off. The same record with busy = false below confirms it.
    panel.render_actions(operator_actions({.busy = true, .connected = true, .scene = X, .prepared_scene = X}));

    expect_main_actions(panel, {false, false, false, false});
    expect_inputs_enabled(panel, false);
    // Copying the code and quitting stay possible while an action runs.
    EXPECT_TRUE(panel.copy_button()->isEnabled());
    EXPECT_TRUE(child<QPushButton>(panel, "quit_button")->isEnabled());
    EXPECT_EQ(panel.air_hint().get(), "Дождитесь завершения операции.");

    panel.render_actions(operator_actions({.busy = false, .connected = true, .scene = X, .prepared_scene = X}));
    expect_main_actions(panel, {true, true, true, true});
    expect_inputs_enabled(panel, true);
}

TEST(MainPanel, HideStaysEnabledForTheSceneOfTheCards) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    // The cards are in X while Y is selected. Show is off because Y has not been prepared; Hide
    // stays on so that the cards in X can still be taken off.
    panel.render_actions(operator_actions({.busy = false, .connected = true, .scene = Y, .prepared_scene = X}));

    expect_main_actions(panel, {.connect = true, .prepare = true, .show = false, .hide = true});
    EXPECT_EQ(panel.air_hint().get(), "Сцена «" + Y + "». Проверьте плашки перед показом.");

    panel.render_actions(operator_actions({.busy = false, .connected = true, .scene = X, .prepared_scene = X}));
    EXPECT_EQ(panel.air_hint().get(), "Плашки готовы в сцене «" + X + "». Можно показать состав.");

    // A missing connection decides the hint even though the selected scene is the prepared one.
    panel.render_actions(operator_actions({.busy = false, .connected = false, .scene = X, .prepared_scene = X}));
    EXPECT_EQ(panel.air_hint().get(), "Подключите OBS и выберите сцену.");
}

TEST(MainPanel, EachButtonCallsItsOwnCallback) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    window.show_at(900, 720);

    QTest::mouseClick(panel.show_button(), Qt::LeftButton);  // disabled: nothing happens
    EXPECT_TRUE(window.calls().empty());

    // The record is filled in by hand to turn on all four actions; busy = false keeps the repair
    // button usable as well.
    panel.render_actions({.connect = true, .prepare = true, .show = true, .hide = true, .busy = false, .scene = X});
    for (QPushButton* button : {panel.connect_button(), panel.prepare_button(), panel.show_button(),
                                panel.hide_button(), panel.repair_button(), child<QPushButton>(panel, "quit_button")}) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The names are recorded in click order, so a swapped, missing or doubled callback changes the
    // list.
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"connect", "prepare", "show", "hide", "repair", "quit_program"}));
}

TEST(MainPanel, EntriesAndLabelsFollowTheirTextValues) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    window.show_at(900, 720);

    // First from value to widget, then from widget to value: set() must reach the entry, and
    // typing must reach get().
    panel.port().set("4460");
    EXPECT_EQ(panel.port_entry()->text(), QStringLiteral("4460"));
    panel.obs_text().set("Проверяем OBS…");
    EXPECT_EQ(label_text(panel, "obs_status"), "Проверяем OBS…");

    panel.password_entry()->setFocus();
    type_text(panel.password_entry(), QString::fromUtf8("пароль1"));
    EXPECT_EQ(panel.password().get(), "пароль1");
    // The seven typed characters appear as seven bullets (U+2022), while the value keeps the plain
    // text.
    EXPECT_EQ(panel.password_entry()->displayText(), QString(7, QChar(0x2022)));

    panel.password().set("");  // the coordinator empties the field after a connect
    EXPECT_TRUE(panel.password_entry()->text().isEmpty());

    // Selecting first makes the typing replace "4460" instead of adding to it. The spaces stay in
    // the value: the panel passes the port on as typed, without trimming.
    panel.port_entry()->selectAll();
    type_text(panel.port_entry(), QStringLiteral(" 4455 "));
    EXPECT_EQ(panel.port().get(), " 4455 ");
}

TEST(MainPanel, ShowsTheCodeRowOnlyWithACode) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    window.show_at(900, 720);

    // The code arrives in lower case and must be displayed in upper case.
    panel.render_connection(connection_copy("Код подключения: 0a1b2c3d4e"));
    EXPECT_TRUE(panel.code_row()->isVisible());
    EXPECT_EQ(panel.code_entry()->text(), QStringLiteral("0A1B2C3D4E"));
    EXPECT_TRUE(panel.code_entry()->isReadOnly());
    EXPECT_EQ(label_text(panel, "game_title"), "Подключите компьютер к клубу");
    EXPECT_EQ(panel.connection_detail()->text().toStdString(),
              "Введите код в кабинете клуба → «Трансляция». Это нужно один раз.");

    // Each status comes after a record that may have left a code on display, so the row has to be
    // hidden and the old code emptied.
    for (const char* status : {"Клуб подключён. Ожидаем игру", "Ожидаем следующую игру"}) {
        panel.render_connection(connection_copy(status));
        EXPECT_FALSE(panel.code_row()->isVisible()) << status;
        EXPECT_EQ(panel.code_text().get(), "");
        EXPECT_EQ(panel.game_text().get(), "Ожидаем игру судьи");
    }

    // Same title as while pairing but with an empty code: the row depends on the code, not on the
    // title.
    panel.render_connection({.title = "Подключите компьютер к клубу", .code = "", .detail = "—"});
    EXPECT_FALSE(panel.code_row()->isVisible());
}

// Older answers for too long: section 2 stops saying the game is connected until fresh data returns.
TEST(MainPanel, SaysWhenFreshGameDataIsMissing) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    window.show_at(900, 720);
    const std::string connected_detail = "Следующую игру выбирайте на телефоне. Новый код подключения не нужен.";
    const std::string missing = "Нет свежих данных игры. Последние роли сохранены";

    // Starts from the connected state, so that the next record has to replace a title and a detail
    // already on display.
    panel.render_connection(connection_copy("Игра подключена", true));
    EXPECT_EQ(label_text(panel, "game_title"), "Игра подключена");
    panel.render_connection(connection_copy(missing, true));
    EXPECT_EQ(label_text(panel, "game_title"), "Ожидаем свежие данные игры");
    // The status itself becomes the detail here, while the title gets a wording of its own.
    EXPECT_EQ(label_text(panel, "connection_detail"), missing);
    EXPECT_FALSE(panel.code_row()->isVisible());
    panel.render_connection(connection_copy("Игра подключена", true));
    EXPECT_EQ(label_text(panel, "game_title"), "Игра подключена");
    EXPECT_EQ(label_text(panel, "connection_detail"), connected_detail);
}

TEST(MainPanel, CopiesExactlyTheUpperCaseCode) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    window.show_at(900, 720);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A known text goes in first, so a copy that does nothing cannot pass because of what the
    // clipboard held before.
    clipboard->setText(QStringLiteral("earlier text"));

    panel.render_connection(connection_copy("Код подключения: abcdef0123"));
    QTest::mouseClick(panel.copy_button(), Qt::LeftButton);

    EXPECT_EQ(clipboard->text(), QStringLiteral("ABCDEF0123"));
    EXPECT_EQ(panel.pairing_hint().get(), "Код скопирован. Введите его в кабинете клуба → «Трансляция».");
    EXPECT_EQ(panel.connection_detail()->text(),
              QString::fromUtf8("Код скопирован. Введите его в кабинете клуба → «Трансляция»."));

    // The confirmation stays until the next connection record.
    panel.render_connection(connection_copy("Код подключения: abcdef0123"));
    EXPECT_EQ(panel.pairing_hint().get(), "Введите код в кабинете клуба → «Трансляция». Это нужно один раз.");
}

TEST(MainPanel, ReportsAClipboardThatCannotBeUsed) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    std::vector<QString> offered;
    // Replacing the writer after the panel was built works because the fixture's callback reads
    // this member at each call.
    window.clipboard = [&offered](const QString& text) {
        offered.push_back(text);
        return false;
    };

    panel.copy_code();  // no code shown: nothing happens
    EXPECT_TRUE(offered.empty());
    // Still the text from the start: without a code there is neither an attempt nor an error
    // message.
    EXPECT_EQ(panel.pairing_hint().get(), "Сохранённая привязка к клубу восстановится сама");

    panel.render_connection(connection_copy("Код подключения: abcdef0123"));
    panel.copy_code();
    // The writer was asked once, with the upper-case code. Its false result alone leads to the
    // message that asks for copying by hand.
    EXPECT_EQ(offered, std::vector<QString>{QStringLiteral("ABCDEF0123")});
    EXPECT_EQ(panel.pairing_hint().get(), "Не удалось скопировать. Выделите код и скопируйте его вручную.");
}

// Tells the program's writes to the scene from the operator's picks: both change the value, but
// only a pick may call the manual hook. The list holds X, Y and a third scene, and no scene is
// selected at the start.
class ScenePick : public ::testing::Test {
protected:
    void SetUp() override {
        window.show_at(900, 720);
        panel.set_scene_names({X, Y, "Третья"});
        // Connected after the names are set, so the counter starts at zero for the test body.
        QObject::connect(&panel.scene(), &TextValue::written, [this] { ++writes; });
    }

    PanelWindow window;
    // Refers into the window and so must be declared after it, as members are initialised in
    // declaration order.
    MainPanel& panel = window.panel();
    int writes = 0;
    // The complete list of calls expected after one pick, so a hook called twice fails too.
    const std::vector<std::string> picked = {"manual: Сцена выбрана оператором. Ручной режим"};
};

TEST_F(ScenePick, ASceneSetByTheProgramShowsWithoutTheHook) {
    panel.scene().set(X);
    EXPECT_EQ(panel.scenes()->currentText(), q(X));
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(window.calls().empty());

    panel.scene().set("");
    // An empty value clears the selection; the selector does not fall back to its first entry.
    EXPECT_EQ(panel.scenes()->currentIndex(), -1);
    EXPECT_TRUE(window.calls().empty());
}

TEST_F(ScenePick, TheOperatorsPickWritesTheSceneAndCallsTheHook) {
    panel.scene().set(X);
    // Drops the write made by the line above, so that only the pick is counted.
    writes = 0;
    panel.scenes()->setFocus();
    // X is entry 0, so one step down selects entry 1, which is Y.
    QTest::keyClick(panel.scenes(), Qt::Key_Down);
    EXPECT_EQ(panel.scene().get(), Y);
    // One write per pick: showing the new value in the selector must not write it a second time.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(window.calls(), picked);
}

TEST_F(ScenePick, APickFromTheOpenListCallsTheHook) {
    panel.scenes()->showPopup();
    // The popup has to be laid out before the position of an entry can be asked for.
    settle();
    QAbstractItemView* list = panel.scenes()->view();
    const QModelIndex third = list->model()->index(2, 0);
    // visualRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // view itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(third).center());
    settle();
    EXPECT_EQ(panel.scene().get(), "Третья");
    EXPECT_EQ(window.calls(), picked);
}

TEST_F(ScenePick, NewEntriesKeepTheSceneValue) {
    panel.scene().set(Y);
    panel.set_scene_names({"Другая", Y});
    EXPECT_EQ(panel.scenes()->currentText(), q(Y));
    EXPECT_EQ(panel.scene().get(), Y);

    // The selected scene is gone from the new list. Its value is kept, no entry is selected, and
    // the name stays readable as the placeholder.
    panel.set_scene_names({"Другая"});
    EXPECT_EQ(panel.scene().get(), Y);
    EXPECT_EQ(panel.scenes()->currentIndex(), -1);
    EXPECT_EQ(panel.scenes()->placeholderText(), q(Y));
    // The one write is set(Y) above. Rebuilding the list changes the selector's index, which must
    // count neither as a write nor as a pick.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(window.calls().empty());
}

TEST(MainPanel, WrapWidthsFollowTheirOwnSection) {
    PanelWindow window;
    MainPanel& panel = window.panel();
    const std::vector<std::pair<const char*, std::vector<const char*>>> sections = {
        {"obs_section", {"obs_status"}},
        {"game_section", {"game_title", "connection_detail"}},
        {"air_section", {"air_hint", "auto_hint"}},
    };
    // The window has not been shown yet, so no section has been resized and the label still has
    // its starting width.
    EXPECT_EQ(child<WrappedLabel>(panel, "obs_status")->wrap_width(), WrappedLabel::INITIAL_WRAP_WIDTH);

    for (int width : {760, 900, 1300}) {
        window.show_at(width, 720);
        for (const auto& [section_name, labels] : sections) {
            const int section_width = child<QWidget>(panel, section_name)->width();
            for (const char* label : labels) {
                // The wrap width is the section's width less 28 pixels, and at least 120: a
                // section 400 wide gives 372, one 148 wide gives exactly 120.
                EXPECT_EQ(child<WrappedLabel>(panel, label)->wrap_width(), std::max(120, section_width - 28))
                    << label << " at window width " << width;
            }
        }
    }

    // A section narrower than 148 pixels gives the floor of 120; the other sections' labels keep theirs.
    const int obs_wrap = child<WrappedLabel>(panel, "obs_status")->wrap_width();
    // 100 - 28 is 72, which is below the floor. A visible widget gets its resize event within this
    // call, so the labels can be checked without settle().
    child<QWidget>(panel, "air_section")->resize(100, 200);
    EXPECT_EQ(child<WrappedLabel>(panel, "air_hint")->wrap_width(), 120);
    EXPECT_EQ(child<WrappedLabel>(panel, "auto_hint")->wrap_width(), 120);
    EXPECT_EQ(child<WrappedLabel>(panel, "obs_status")->wrap_width(), obs_wrap);
}

}  // namespace
}  // namespace lumarest
