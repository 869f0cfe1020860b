/*
 * Checks the design tab in two steps: renderer_copy turns a state into the two lines and two flags
 * to display, and RendererPanel shows them and reports its button clicks. The first test is a
 * plain table over renderer_copy and needs no window. The others build a window whose third tab is
 * the panel, render states into it, and either read the texts and buttons back or run the shared
 * size check with long texts.
 */
#include "ui/renderer_panel.h"

#include "ui/main_panel_fonts.h"
#include "ui/panel_fixture.h"
#include "ui/renderer_copy.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

// Begins with a line break because it is added to the state's own message, and both are shown as
// one status text.
const std::string READY_SUFFIX =
    "\nГотово оформление 20261007.2. Будет применено автоматически после подключения и "
    "подготовки плашек";
const std::string HELD_SUFFIX = "\nГотово оформление 20261007.2. Сохранён ваш выбор предыдущего оформления";

TEST(RendererCopy, StatesAndTheirLines) {
    const std::string offline = "Нет интернета. Рабочее оформление сохранено";
    // In these cases the copy's first flag is true when a pending revision with a non-empty name
    // exists, and its second repeats the state's first flag. The state's second flag only chooses
    // between the two suffixes, and has no effect when nothing is pending.
    const struct {
        const char* name;
        RendererState state;
        RendererCopy copy;
    } cases[] = {
        {"ready",
         {offline, "20261007.1", "20261007.2", true, false},
         {"Текущее оформление: 20261007.1", offline + READY_SUFFIX, true, true}},
        {"held",
         {offline, "20261007.1", "20261007.2", true, true},
         {"Текущее оформление: 20261007.1", offline + HELD_SUFFIX, true, true}},
        {"nothing ready, no previous",
         {"Оформление актуально", "Встроенное", std::nullopt, false, false},
         {"Текущее оформление: Встроенное", "Оформление актуально", false, false}},
        {"an empty pending revision is none",
         {"Оформление актуально", "Встроенное", "", true, true},
         {"Текущее оформление: Встроенное", "Оформление актуально", false, true}},
    };
    // The name tells which row failed; the remaining rows are still checked.
    for (const auto& c : cases) EXPECT_EQ(renderer_copy(c.state), c.copy) << c.name;
}

// The panel adds its own tab to the widget it is given, so the two placeholder tabs must be added
// first for it to become the third.
class RendererWindow {
public:
    RendererWindow() : tabs_(new QTabWidget) {
        window_.setCentralWidget(tabs_);
        window_.setMinimumSize(760, 660);
        tabs_->addTab(new QWidget, QString::fromUtf8("Эфир и плашки"));
        tabs_->addTab(new QWidget, QString::fromUtf8("Камера и микрофон"));
        auto record = [this](const char* name) { return [this, name] { calls.emplace_back(name); }; };
        // The callbacks hold a pointer to this object, so it has to stay where it was built.
        panel = std::make_unique<RendererPanel>(
            tabs_, RendererPanelCallbacks{record("check"), record("apply"), record("rollback")});
        // Widgets on a tab that is not selected are hidden, and the layout audit skips hidden
        // widgets, so the panel's tab must be the current one.
        tabs_->setCurrentIndex(2);
    }
    void show_at(int width, int height) {
        window_.resize(width, height);
        window_.show();
        testing::settle();
    }
    QMainWindow window_;
    QTabWidget* tabs_;
    std::vector<std::string> calls;
    // Declared last and so destroyed first, while the window and the tabs still exist.
    std::unique_ptr<RendererPanel> panel;
};

TEST(RendererPanel, ItsOwnThirdTabRendersAndCallsBack) {
    RendererWindow window;
    EXPECT_EQ(window.tabs_->tabText(2), QString::fromUtf8("Оформление"));
    EXPECT_EQ(window.tabs_->widget(2), window.panel->frame());
    EXPECT_EQ(window.panel->status().get(), "Проверяем обновления…");
    EXPECT_EQ(window.panel->current().get(), "");
    // Before the first record arrives, checking for updates is the one action offered.
    EXPECT_TRUE(window.panel->check_button()->isEnabled());
    EXPECT_FALSE(window.panel->apply_button()->isEnabled());
    EXPECT_FALSE(window.panel->rollback_button()->isEnabled());

    window.panel->render({"Подготовлено новое оформление", "20261007.1", "20261007.2", true, false});
    EXPECT_EQ(window.panel->current().get(), "Текущее оформление: 20261007.1");
    EXPECT_EQ(window.panel->status().get(), "Подготовлено новое оформление" + READY_SUFFIX);
    EXPECT_TRUE(window.panel->apply_button()->isEnabled());
    EXPECT_TRUE(window.panel->rollback_button()->isEnabled());
    // click() does nothing on a disabled button, so the recorded list also proves that all three
    // were enabled.
    window.panel->check_button()->click();
    window.panel->apply_button()->click();
    window.panel->rollback_button()->click();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"check", "apply", "rollback"}));
}

TEST(RendererPanel, NothingIsCutOffAtBothSizesAlsoWithLargerText) {
    const RendererState longest{"Нет проверенного обновления. Рабочее оформление сохранено", "20261007.123456",
                                "20261008.999999", true, false};
    // Lives outside the callback because the returned reference is used after the callback ends
    // and must stay valid until its next call.
    std::optional<RendererWindow> window;
    testing::expect_nothing_cut_off_at_both_sizes("design_tab", [&](bool larger, int width, int height) -> QWidget& {
        // The previous window is destroyed before the next is built. Building anew each time lets
        // the tab pick up the application font, which is already set when this runs.
        window.reset();
        window.emplace();
        // The title has a font of its own that is enlarged here separately from the application
        // font.
        if (larger) window->panel->set_title_font(enlarged_font(window->panel->title_font()));
        window->panel->render(longest);
        window->show_at(width, height);
        return window->window_;
    });
}

}  // namespace
}  // namespace lumarest
