/*
 * Checks how the display check picks Qt platforms and decides whether one of them can be used. The
 * first test feeds arguments and an environment to qt_platform_candidates and compares the ordered
 * list it returns. The second passes the same kind of input to missing_display with a fake probe,
 * so no real display is needed. Both read the environment through a lookup built from a map, which
 * keeps the variables of the machine out of the result.
 */
#include "program/display_check.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/environment_lookup.h"

namespace lumarest {
namespace {

using testing::environment_of;
using Environment = std::map<std::string, std::string>;

// The command line outranks QT_QPA_PLATFORM, which outranks the session variables. An empty
// variable counts as unset, a -platform without a value is passed over, and options after a colon
// are cut off, so "vnc:size=800x600" gives "vnc".
TEST(DisplayCheck, PlatformsInQtsOrder) {
    const struct {
        std::vector<std::string> arguments;
        Environment environment;
        std::vector<std::string> platforms;
    } cases[] = {
        {{}, {}, {"xcb"}},
        {{}, {{"DISPLAY", ":0"}}, {"xcb"}},
        {{}, {{"WAYLAND_DISPLAY", "wayland-1"}}, {"wayland", "xcb"}},
        {{}, {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, {"wayland", "xcb"}},
        {{}, {{"XDG_SESSION_TYPE", "x11"}}, {"xcb"}},
        {{}, {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-1"}}, {"offscreen"}},
        {{}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}, {"wayland", "xcb"}},
        {{}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, {"vnc"}},
        {{}, {{"QT_QPA_PLATFORM", ""}}, {"xcb"}},
        {{"-platform", "minimal"}, {{"QT_QPA_PLATFORM", "xcb"}}, {"minimal"}},
        {{"--platform", "offscreen"}, {}, {"offscreen"}},
        {{"--self-check", "-platform"}, {}, {"xcb"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qt_platform_candidates(c.arguments, environment_of(c.environment)), c.platforms)
            << ::testing::PrintToString(c.arguments) << " " << ::testing::PrintToString(c.environment);
}

// Candidates that need no display, such as offscreen, pass although the probe reaches nothing.
// When all fail, their reasons are joined by "; " in candidate order.
TEST(DisplayCheck, OneReachableCandidateIsEnough) {
    const struct {
        std::vector<std::string> arguments;
        Environment environment;
        std::vector<std::string> reachable;  // what the probe reaches: "xcb", "wayland"
        std::optional<std::string> missing;
    } cases[] = {
        {{}, {}, {"xcb", "wayland"}, "no usable display: DISPLAY is not set"},
        {{}, {{"DISPLAY", ""}}, {"xcb"}, "no usable display: DISPLAY is not set"},
        {{}, {{"DISPLAY", ":0"}}, {"xcb"}, std::nullopt},
        {{}, {{"DISPLAY", ":99"}}, {}, "no usable display: the X display :99 cannot be opened"},
        {{"-display", ":1"}, {}, {"xcb"}, std::nullopt},
        {{"-display", ":1"}, {{"DISPLAY", ":0"}}, {}, "no usable display: the X display :1 cannot be opened"},
        {{}, {{"WAYLAND_DISPLAY", "wayland-1"}}, {"wayland"}, std::nullopt},
        {{}, {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, {"xcb"}, std::nullopt},
        {{},
         {{"WAYLAND_DISPLAY", "wayland-1"}},
         {},
         "no usable display: the Wayland display wayland-1 cannot be reached; DISPLAY is not set"},
        {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, {}, std::nullopt},
        {{"-platform", "vnc"}, {}, {}, std::nullopt},
        {{}, {{"QT_QPA_PLATFORM", "xcb;minimal"}}, {}, std::nullopt},
        {{}, {{"QT_QPA_PLATFORM", ";"}}, {}, "no usable display: no platform plugin named"},
    };
    for (const auto& c : cases) {
        // Declared per case, so a display recorded by an earlier case cannot satisfy the check
        // below.
        std::optional<std::string> probed_display;
        const auto probe = [&](const std::string& platform, const std::optional<std::string>& display) {
            if (platform == "xcb") probed_display = display;
            return std::find(c.reachable.begin(), c.reachable.end(), platform) != c.reachable.end();
        };
        const auto label = ::testing::PrintToString(c.arguments) + " " + ::testing::PrintToString(c.environment);
        EXPECT_EQ(missing_display(c.arguments, environment_of(c.environment), probe), c.missing) << label;
        // The X display that the command line names is the one opened.
        if (!c.arguments.empty() && c.arguments[0] == "-display") {
            // Also fails if the probe was never asked about xcb, since an empty optional equals no
            // string.
            EXPECT_EQ(probed_display, c.arguments[1]) << label;
        }
    }
}

}  // namespace
}  // namespace lumarest
