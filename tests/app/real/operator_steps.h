#pragma once
// What the end-to-end tests do in the program's real window as an operator would, and where they
// keep pictures of it.

#include <filesystem>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/app_harness.h"
#include "core/files.h"
#include "support/club_simulator.h"
#include "support/real_obs.h"
#include "ui/main_panel.h"

namespace lumarest::testing {

// The program of a test that plays the club simulator's game: OBS reads the club's pictures from the
// artwork cache of the storage root, so the root lies under the files OBS sees.
inline AppHarnessOptions club_game_options(const ClubSimulator& club, const RealObs& obs) {
    return {.platform = PLATFORM_LINUX,
            .backend = club.origin(),
            .session_publishes = true,
            .credentials_setup = {},
            .site = {},
            .root = obs.files() / "storage"};
}

// Saves a picture of `window` as `name` among the artefacts of the tests against `release`.
inline void save_window(QWidget& window, ObsRelease release, const std::string& name) {
    const auto folder = std::filesystem::path(LUMAREST_BINARY_DIR) / "artifacts" / "app" / obs_release_name(release);
    std::filesystem::create_directories(folder);
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(QString::fromStdString(path_to_utf8(folder / name))));
}

// Picks `text` in `list` with the keyboard.
inline void pick(QComboBox* list, const std::string& text) {
    const int index = list->findText(QString::fromStdString(text));
    ASSERT_GE(index, 0) << text;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentText().toStdString(), text);
}

// Types the port and password of `obs` into the main tab.
inline void enter_obs_login(MainPanel& panel, const RealObs& obs) {
    panel.port_entry()->clear();
    QTest::keyClicks(panel.port_entry(), QString::number(obs.port()));
    QTest::keyClicks(panel.password_entry(), QString::fromStdString(obs.password()));
}

// Types the port and password of `obs` into the main tab and connects, waiting for the action.
inline void connect_obs(AppHarness& harness, const RealObs& obs) {
    MainPanel& panel = harness.app->main_panel();
    enter_obs_login(panel, obs);
    QTest::mouseClick(panel.connect_button(), Qt::LeftButton);
    harness.finish_action();
}

// Opens the tab titled `title` with the mouse.
inline void show_tab(MainWindow& window, const std::string& title) {
    QTabBar* bar = window.tabs()->tabBar();
    for (int i = 0; i < bar->count(); ++i)
        if (bar->tabText(i).toStdString() == title)
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
    ASSERT_EQ(window.tabs()->tabText(window.tabs()->currentIndex()).toStdString(), title);
}

}  // namespace lumarest::testing
