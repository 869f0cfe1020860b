#pragma once
// Debian's fluxbox on the test's own X server, for tests that read what a window asks of the window
// manager (its _NET_WM_STATE, read with xprop) and activate it as a pager would (xdotool). Started
// by the fixture with a home folder of its own (it writes its settings there), ready once it has
// announced what it supports, stopped by its own PID.

#include <string>

#include <QProcess>

#include "support/temp_dir.h"

namespace lumarest::testing {

class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // The window's _NET_WM_STATE atoms as xprop prints them, e.g.
    // "_NET_WM_STATE_HIDDEN, _NET_WM_STATE_DEMANDS_ATTENTION"; empty when none is set.
    static std::string state(unsigned long window);
    static bool demands_attention(unsigned long window);
    // Asks the window manager to activate the window, as a taskbar click does.
    static void activate(unsigned long window);

private:
    TempDir home_;
    QProcess process_;
};

}  // namespace lumarest::testing
