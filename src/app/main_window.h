#pragma once

#include <QMainWindow>
#include <QTabWidget>

namespace lumarest {

// The operator window: a tab container filling the whole window. Its close button only
// minimises it; the program stops only through the operator's quit action.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    QTabWidget* tabs() const { return tabs_; }
    // The operator can see the window: it is the active window and not minimised. A minimised
    // window can stay the active one (on Windows when nothing else takes the activation).
    bool in_view() const { return isActiveWindow() && !isMinimized(); }

signals:
    // The window came into view (activated, or restored while active): the operator is looking at it.
    void activated();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QTabWidget* tabs_;
};

}  // namespace lumarest
