#pragma once
// Whether the operator window can be opened here, asked before Qt starts: Qt's platform plugins end
// the process (abort, core dump) when they cannot reach their display, so nothing could report it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/application_root.h"

namespace lumarest {

// Whether `platform` ("xcb", "wayland", ...) reaches its display now; `display` is the one named
// on the command line ("-display :1"), if any.
using DisplayProbe = std::function<bool(const std::string& platform, const std::optional<std::string>& display)>;

// The platform plugins that Qt tries, in its order, on a desktop Unix whose Qt defaults to
// `default_platform`: the environment's QT_QPA_PLATFORM, else a Wayland session's "wayland" before
// the default; a "-platform NAME" on the command line wins over both. Plugin options (":...") are
// cut off.
std::vector<std::string> qt_platform_candidates(const std::vector<std::string>& arguments,
                                                const EnvironmentLookup& environment,
                                                const std::string& default_platform = "xcb");

// Empty when one of the candidates can open a window: an X11 or Wayland one whose display the probe
// reaches, or any other kind (offscreen, minimal, vnc, eglfs, ...), which needs no display. Else why
// not, in English ("no usable display: DISPLAY is not set").
std::optional<std::string> missing_display(const std::vector<std::string>& arguments,
                                           const EnvironmentLookup& environment, const DisplayProbe& probe);

// The check for this process, from its command line and environment, against the real displays.
// Always empty on Windows and macOS, whose platform plugins need no display server. An X display
// that opens stays open until display_check_done(): an X server whose last client leaves resets,
// and drops the connections that arrive meanwhile, Qt's among them.
std::optional<std::string> missing_display(int argc, char** argv);
// Closes what the check keeps open; called once Qt has connected to the display itself.
void display_check_done();

}  // namespace lumarest
