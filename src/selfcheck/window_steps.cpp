#include "selfcheck/window_steps.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumarest {

namespace {

// A resize posts a layout request, whose pass may post another; a few rounds reach rest.
constexpr int EVENT_ROUNDS = 5;

}  // namespace

void process_window_events() {
    for (int round = 0; round < EVENT_ROUNDS; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void place_window(QWidget& window, int width, int height) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen) window.move(screen->availableGeometry().topLeft());
    window.resize(width, height);
}

void show_on_top(QWidget& window) {
    // Changing the flag hides a shown window, so it is set before showing and only once.
    if (!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) window.setWindowFlag(Qt::WindowStaysOnTopHint);
    window.show();
    window.raise();
}

}  // namespace lumarest
