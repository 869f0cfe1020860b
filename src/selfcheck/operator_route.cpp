/*
 * Drives the main tab through made-up connection states and checks after each which buttons are
 * enabled and whether the controls fit. The states are rendered straight into the panel, so the
 * control session is closed first. Pairing is checked at the normal size, then waiting, busy and
 * changed-scene states at the minimum size with enlarged fonts. Guards on the stack put the
 * clipboard, fonts and window size back even when a check throws.
 */
#include "selfcheck/operator_route.h"

#include <optional>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPushButton>

#include "app/app.h"
#include "control/control_session.h"
#include "core/errors.h"
#include "selfcheck/bounds_check.h"
#include "selfcheck/check_failure.h"
#include "selfcheck/window_capture.h"
#include "selfcheck/window_steps.h"
#include "ui/connection_copy.h"
#include "ui/main_panel.h"
#include "ui/operator_actions.h"

namespace lumarest {

namespace {

constexpr int NORMAL_WIDTH = 900;
constexpr int NORMAL_HEIGHT = 720;
constexpr int MINIMUM_WIDTH = 760;
constexpr int MINIMUM_HEIGHT = 660;

// Puts the clipboard's earlier text back when it still holds the fixture code.
class ClipboardRestore {
public:
    ClipboardRestore() {
        // Only text is remembered. If there was none, earlier_ stays empty and the destructor
        // leaves the clipboard cleared.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (data && data->hasText()) earlier_ = data->text();
    }
    ~ClipboardRestore() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Text that something else has copied in the meantime is not the fixture code and is left
        // alone.
        if (clipboard->text() != QString::fromLatin1(FIXTURE_PAIRING_CODE)) return;
        clipboard->clear();
        if (earlier_) clipboard->setText(*earlier_);
    }
    ClipboardRestore(const ClipboardRestore&) = delete;
    ClipboardRestore& operator=(const ClipboardRestore&) = delete;

private:
    std::optional<QString> earlier_;
};

// Remembers the main tab's fonts and the application font; puts them back and the window at its
// normal size when it goes.
class FontRestore {
public:
    // Copies both fonts at construction, so it must be made before either is enlarged.
    FontRestore(MainPanel& panel, QWidget& window)
        : panel_(panel), window_(window), fonts_(panel.fonts()), application_(QApplication::font()) {}
    ~FontRestore() {
        panel_.set_fonts(fonts_);
        QApplication::setFont(application_);
        place_window(window_, NORMAL_WIDTH, NORMAL_HEIGHT);
        // Lets the window settle at its normal size and fonts before the caller goes on.
        process_window_events();
    }
    FontRestore(const FontRestore&) = delete;
    FontRestore& operator=(const FontRestore&) = delete;

    const MainPanelFonts& fonts() const { return fonts_; }
    const QFont& application() const { return application_; }

private:
    MainPanel& panel_;
    QWidget& window_;
    MainPanelFonts fonts_;
    QFont application_;
};

void capture([[maybe_unused]] QWidget& window, [[maybe_unused]] const std::filesystem::path& output,
             [[maybe_unused]] const char* name) {
#ifdef _WIN32
    // winId() is an integer in Qt and an HWND here, hence the cast. The picture goes beside the
    // report, under its own name; on other platforms this function does nothing.
    save_window(reinterpret_cast<NativeWindow>(window.winId()), output.parent_path() / name);
#endif
}

void render_pairing(MainPanel& panel) {
    panel.render_connection(connection_copy(std::string("Код подключения: ") + FIXTURE_PAIRING_CODE));
    // Not connected and no scene chosen: the state in which the caller expects prepare, show and
    // hide to be disabled.
    panel.render_actions(operator_actions({.busy = false, .connected = false, .scene = "", .prepared_scene = {}}));
}

void copy_fixture_code(MainPanel& panel) {
    panel.copy_code();
    require(QGuiApplication::clipboard()->text() == QString::fromLatin1(FIXTURE_PAIRING_CODE));
}

void larger_text_route(MainPanel& panel, MainWindow& window, const std::vector<QPointer<QWidget>>& widgets,
                       const std::filesystem::path& output) {
    // Declared before anything changes, so a failing require below still restores the fonts and
    // the size.
    const FontRestore restore(panel, window);
    // Unrounded line heights: 10 to 12 points is exactly 1.2, which whole pixels may round either way.
    const qreal body_line = QFontMetricsF(restore.fonts().body).lineSpacing();
    panel.set_fonts(enlarged_fonts(restore.fonts()));
    QApplication::setFont(enlarged_font(restore.application()));
    // Proves that the fonts really grew, since the bounds checks below would prove little with
    // unchanged text. A line of 15 must become at least 18.
    require(QFontMetricsF(panel.fonts().body).lineSpacing() >= 1.2 * body_line, TEXT_NOT_ENLARGED_TEXT);

    const std::string long_scene = LONG_SCENE_NAME;
    const std::string other_scene = OTHER_SCENE_NAME;
    panel.set_scene_names({long_scene, other_scene});
    panel.scene().set(long_scene);
    panel.obs_text().set("OBS подключён. Пароль сохранён.");
    panel.render_connection(connection_copy("Ожидаем следующую игру"));
    // The chosen scene is also the prepared one, which is what enables both show and hide.
    const ActionRecord waiting =
        operator_actions({.busy = false, .connected = true, .scene = long_scene, .prepared_scene = long_scene});
    panel.render_actions(waiting);
    place_window(window, MINIMUM_WIDTH, MINIMUM_HEIGHT);
    check_bounds(window, widgets);
    // This status carries no pairing code, so there is nothing to copy. isVisible() is also false
    // inside a hidden window, so the check relies on the window being shown.
    require(panel.code_text().get().empty() && !panel.copy_button()->isVisible());
    require(panel.show_button()->isEnabled() && panel.hide_button()->isEnabled());

    panel.render_actions(
        operator_actions({.busy = true, .connected = true, .scene = long_scene, .prepared_scene = long_scene}));
    // While an action runs, all four buttons are locked, though the scenes are the same as before.
    require(!panel.connect_button()->isEnabled() && !panel.prepare_button()->isEnabled() &&
            !panel.show_button()->isEnabled() && !panel.hide_button()->isEnabled());

    panel.render_actions(
        operator_actions({.busy = false, .connected = true, .scene = other_scene, .prepared_scene = long_scene}));
    // The chosen scene now differs from the prepared one: show is refused, but hide stays enabled
    // for the scene prepared earlier.
    require(!panel.show_button()->isEnabled() && panel.hide_button()->isEnabled());

    // Back to the waiting state, so that the layout is checked again after the changes and the
    // capture shows this state.
    panel.render_actions(waiting);
    check_bounds(window, widgets);
    capture(window, output, WAITING_CAPTURE);
}

}  // namespace

json check_operator_route(App& app, MainWindow& window, const std::filesystem::path& output) {
    app.control().close();
    app.drain();

    window.setWindowTitle(QString::fromUtf8(ROUTE_WINDOW_TITLE));
    show_on_top(window);
    MainPanel& panel = app.main_panel();
    // Collected once and used for both sizes. A QPointer turns null if its widget is destroyed in
    // between.
    const std::vector<QPointer<QWidget>> widgets = collect_widgets(*panel.frame());

    render_pairing(panel);
    place_window(window, NORMAL_WIDTH, NORMAL_HEIGHT);
    check_bounds(window, widgets);
    require(!panel.prepare_button()->isEnabled() && !panel.show_button()->isEnabled() &&
            !panel.hide_button()->isEnabled());
    {
        // The inner block ends the guard at once, so the fixture code is on the clipboard only
        // during this check.
        const ClipboardRestore restore;
        copy_fixture_code(panel);
    }
    capture(window, output, PAIRING_CAPTURE);
    larger_text_route(panel, window, widgets, output);

    // The values are constants because a failed step throws before this return.
    return json{{"pairingCopy", true},       {"nextGameWithoutRepair", true}, {"dependentActions", true},
                {"hidePreviousScene", true}, {"minimumWindow", true},         {"largerText125", true}};
}

}  // namespace lumarest
