#pragma once
// A main tab in a window shaped like the operator window, with recorded callbacks.

#include "ui/main_panel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QMainWindow>
#include <QTabWidget>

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

}  // namespace lumarest::testing
