/*
 * Turns a close request into minimising, and emits activated() when an activation or window-state
 * change leaves the window in view, tested after the base class has handled the event.
 */
#include "app/main_window.h"

#include <QCloseEvent>

namespace lumarest {

MainWindow::MainWindow() : tabs_(new QTabWidget(this)) {
    tabs_->setObjectName(QStringLiteral("tabs"));
    setCentralWidget(tabs_);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    const auto type = event->type();
    if ((type == QEvent::ActivationChange || type == QEvent::WindowStateChange) && in_view()) emit activated();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    showMinimized();
}

}  // namespace lumarest
