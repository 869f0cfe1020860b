#pragma once
// A main tab in a window shaped like the operator window, with recorded callbacks.

#include "ui/layout_audit.h"
#include "ui/main_panel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QMainWindow>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumarest::testing {

// Lets posted resize and layout events run until the layout is at rest.
inline void settle() {
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class PanelWindow {
public:
    PanelWindow() : tabs_(new QTabWidget) {
        window_.setCentralWidget(tabs_);
        window_.setMinimumSize(760, 660);
        auto record = [this](const char* name) { return [this, name] { calls_.emplace_back(name); }; };
        panel_ = std::make_unique<MainPanel>(
            tabs_,
            MainPanelCallbacks{
                .connect = record("connect"),
                .prepare = record("prepare"),
                .show = record("show"),
                .hide = record("hide"),
                .repair = record("repair"),
                .quit_program = record("quit_program"),
                .manual = [this](const std::string& reason) { calls_.push_back("manual: " + reason); },
            },
            [this](const QString& text) { return clipboard(text); });
        tabs_->addTab(panel_->frame(), QString::fromUtf8("Эфир и плашки"));
        tabs_->addTab(new QWidget, QString::fromUtf8("Камера и микрофон"));
        tabs_->addTab(new QWidget, QString::fromUtf8("Оформление"));
    }

    MainPanel& panel() { return *panel_; }
    QMainWindow& window() { return window_; }
    const std::vector<std::string>& calls() const { return calls_; }

    // Shows the window at this size and lets every layout pass run.
    void show_at(int width, int height) {
        window_.resize(width, height);
        window_.show();
        settle();
    }

    // What copy_code() writes to; the system clipboard unless a test replaces it.
    ClipboardWriter clipboard = write_system_clipboard;

private:
    QMainWindow window_;
    QTabWidget* tabs_;
    std::vector<std::string> calls_;
    std::unique_ptr<MainPanel> panel_;  // destroyed before the window that holds its frame
};

// Every font of the tab 25 % larger (its styles, its fields and the application font) while alive.
class LargerText {
public:
    explicit LargerText(MainPanel& panel)
        : panel_(panel), fonts_(panel.fonts()), application_font_(QApplication::font()) {
        panel_.set_fonts(enlarged_fonts(fonts_));
        QApplication::setFont(enlarged_font(application_font_));
    }
    ~LargerText() {
        QApplication::setFont(application_font_);
        panel_.set_fonts(fonts_);
    }
    LargerText(const LargerText&) = delete;
    LargerText& operator=(const LargerText&) = delete;

private:
    MainPanel& panel_;
    MainPanelFonts fonts_;
    QFont application_font_;
};

// Saves what `window` shows as `name` (a PNG) in the test artefacts, build/…/artifacts/ui.
inline void save_artifact(QWidget& window, const QString& name) {
    const QString folder = QStringLiteral(LUMAREST_BINARY_DIR "/artifacts/ui");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(window.grab().save(folder + QLatin1Char('/') + name)) << name.toStdString();
}

// For a tab built fresh by `show` for each case — at 900 × 720 and at the minimum 760 × 660, each with
// the normal and with a 25 % larger application font — expects no widget cut off, and saves each view
// as "{artifact}_{width}x{height}[_larger_text].png" in the test artefacts. `show` builds the window
// (after the font was set), shows it at the size and returns it; it stays alive until the next call.
inline void expect_nothing_cut_off_at_both_sizes(
    const std::string& artifact, const std::function<QWidget&(bool larger, int width, int height)>& show) {
    for (const bool larger : {false, true}) {
        for (const auto& [width, height] : {std::pair(900, 720), std::pair(760, 660)}) {
            SCOPED_TRACE(std::to_string(width) + (larger ? " larger text" : ""));
            const QFont application = QApplication::font();
            if (larger) QApplication::setFont(enlarged_font(application));
            QWidget& window = show(larger, width, height);
            std::string clipped;
            for (const std::string& line : clipped_widgets(window)) clipped += line + "\n";
            EXPECT_TRUE(clipped.empty()) << clipped;
            const QString name =
                QString::fromStdString(artifact) + QStringLiteral("_%1x%2%3.png")
                                                       .arg(width)
                                                       .arg(height)
                                                       .arg(larger ? QStringLiteral("_larger_text") : QString());
            save_artifact(window, name);
            QApplication::setFont(application);
        }
    }
}

}  // namespace lumarest::testing
