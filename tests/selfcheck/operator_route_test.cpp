/*
 * Runs check_operator_route on an offline App with its main window and compares what surrounds the
 * call: clipboard, application font, panel fonts, window size and title, automatic mode. Each case
 * builds a new OfflineApp, sets the clipboard, notes the fonts and may add a label that makes the
 * route throw at the minimum window size. The same restoration is then required whether the route
 * returned a record or threw. A second test looks at what the panel shows after a passing route.
 */
#include "selfcheck/operator_route.h"

#include <optional>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include "control/control_session.h"
#include "core/errors.h"
#include "selfcheck/bounds_check.h"
#include "selfcheck/offline_app.h"
#include "ui/main_panel.h"
#include "ui/main_panel_fonts.h"

namespace lumarest {
namespace {

using testing::OfflineApp;

// Tells a clipboard without text from one holding an empty string; QClipboard::text() gives an
// empty string for both.
std::optional<QString> clipboard_text() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

// Compares field by field so that a failure names the font that was not put back. A font added to
// MainPanelFonts needs its own line here to be covered.
void expect_same_fonts(const MainPanelFonts& actual, const MainPanelFonts& expected) {
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.body, expected.body);
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.primary_button, expected.primary_button);
    EXPECT_EQ(actual.on_air_button, expected.on_air_button);
    EXPECT_EQ(actual.port_entry, expected.port_entry);
    EXPECT_EQ(actual.password_entry, expected.password_entry);
    EXPECT_EQ(actual.scenes, expected.scenes);
    EXPECT_EQ(actual.code_entry, expected.code_entry);
}

// A notice placed by hand near the main tab's bottom: inside the window at 900 × 720, below its
// bottom edge at the minimum 760 × 660.
void add_low_notice(MainPanel& panel) {
    // The frame is the label's parent and deletes it, and the geometry counts from the frame's
    // corner, not the window's.
    auto* notice = new QLabel(QStringLiteral("!"), panel.frame());
    notice->setObjectName(QStringLiteral("low_notice"));
    notice->setGeometry(20, 630, 40, 30);
    notice->show();
}

struct RouteCase {
    const char* name;
    std::optional<QString> earlier;  // the clipboard's text before the route
    bool clipped;                    // a control reaches below the window at the minimum size
};

const RouteCase ROUTES[] = {
    {"passing, with earlier text", QStringLiteral("earlier text"), false},
    {"passing, clipboard empty", std::nullopt, false},
    {"clipped, with earlier text", QStringLiteral("earlier text"), true},
    {"clipped, clipboard empty", std::nullopt, true},
};

TEST(OperatorRoute, RestoresClipboardFontsAndSizeWhetherItPassesOrFails) {
    for (const RouteCase& route : ROUTES) {
        SCOPED_TRACE(route.name);
        // Built anew for each case, because a low notice stays in its panel until the window is
        // deleted.
        OfflineApp offline;
        App& app = *offline.app;
        MainWindow& window = *offline.window;
        if (route.earlier) {
            QGuiApplication::clipboard()->setText(*route.earlier);
        } else {
            QGuiApplication::clipboard()->clear();
        }
        const QFont application_font = QApplication::font();
        const MainPanelFonts panel_fonts = app.main_panel().fonts();
        if (route.clipped) add_low_notice(app.main_panel());

        std::string error;
        json record;
        try {
            // Only RuntimeError is taken as the route's verdict; another exception type leaves the
            // test body and fails it.
            record = check_operator_route(app, window, offline.dir / "report.json");
        } catch (const RuntimeError& e) {
            error = e.what();
        }

        if (route.clipped) {
            // The object name in the message shows that the planted label was the one found. If
            // the route wrongly passes, error is empty and this fails as well.
            EXPECT_TRUE(error.starts_with(std::string(CONTROL_CLIPPED_PREFIX) + "QLabel \"low_notice\"")) << error;
            // Found at the minimum size, not at the normal one.
            EXPECT_NE(error.find("size 760x660"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            // Compared as text, so the order of the keys counts along with their values.
            EXPECT_EQ(write_json(record, JsonStyle::spaced_ascii()),
                      R"({"pairingCopy": true, "nextGameWithoutRepair": true, "dependentActions": true, )"
                      R"("hidePreviousScene": true, "minimumWindow": true, "largerText125": true})");
        }
        // Both sides are optional: a clipboard that began without text must end without text, and
        // an empty string would not match.
        EXPECT_EQ(clipboard_text(), route.earlier);
        EXPECT_EQ(QApplication::font(), application_font);
        expect_same_fonts(app.main_panel().fonts(), panel_fonts);
        // In a clipped case the error arises at 760 × 660, so this holds only if the window is
        // resized back on the way out of the exception.
        EXPECT_EQ(window.size(), QSize(900, 720));
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8(ROUTE_WINDOW_TITLE));
        EXPECT_FALSE(app.control().state().automatic);
    }
}

TEST(OperatorRoute, LeavesTheWaitingViewAtTheNormalSize) {
    OfflineApp offline;
    MainPanel& panel = offline.app->main_panel();
    check_operator_route(*offline.app, *offline.window, offline.dir / "report.json");
    EXPECT_EQ(panel.scene().get(), LONG_SCENE_NAME);
    // The text means "Waiting for the referee's game": the panel is back in its waiting view,
    // which is why the code row must be hidden while both scene buttons stay enabled.
    EXPECT_EQ(panel.game_text().get(), "Ожидаем игру судьи");
    EXPECT_FALSE(panel.code_row()->isVisible());
    EXPECT_TRUE(panel.show_button()->isEnabled());
    EXPECT_TRUE(panel.hide_button()->isEnabled());
    EXPECT_EQ(panel.obs_text().get(), "OBS подключён. Пароль сохранён.");
}

}  // namespace
}  // namespace lumarest
