#include "app/main_window.h"

#include <QCloseEvent>

namespace lumarest {

MainWindow::MainWindow() : tabs_(new QTabWidget(this)) {
    tabs_->setObjectName(QStringLiteral("tabs"));
    setCentralWidget(tabs_);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) emit activated();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    showMinimized();
}

}  // namespace lumarest
