/*
 * Works out which Qt platform plugins would be tried and whether one of them can open a window.
 * The candidates come from the command line, else the environment, else the default, and are
 * tested in that order until one is usable. The environment and the probe are passed in, so the
 * decision itself touches no real display.
 */
#include "program/display_check.h"

namespace lumarest {

namespace {

// Empty pieces are dropped and options cut: "xcb:a=b;;offscreen" gives "xcb" and "offscreen". When
// no separator is left, end becomes the text's size, so the next start lies past it and the loop
// ends.
std::vector<std::string> split(const std::string& names) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = std::min(names.find(';', start), names.size());
        std::string name = names.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty()) out.push_back(name);
        start = end + 1;
    }
    return out;
}

// The value after a Qt option on the command line ("-platform x", also spelt "--platform x").
std::optional<std::string> option_value(const std::vector<std::string>& arguments, const std::string& option) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The last occurrence wins. Stepping over the value keeps it from being read as an option,
        // and an option in last place has no value and is ignored.
        if (argument == "-" + option || argument == "--" + option) value = arguments[++i];
    }
    return value;
}

bool is_set(const EnvironmentLookup& environment, const char* name) {
    return environment(name).has_value();
}

}  // namespace

std::vector<std::string> qt_platform_candidates(const std::vector<std::string>& arguments,
                                                const EnvironmentLookup& environment,
                                                const std::string& default_platform) {
    if (const auto named = option_value(arguments, "platform")) return split(*named);
    if (const auto chosen = environment("QT_QPA_PLATFORM"); chosen && !chosen->empty()) return split(*chosen);
    std::vector<std::string> order;
    // A WAYLAND_DISPLAY that is set but empty still counts here, unlike an empty QT_QPA_PLATFORM
    // above.
    if (is_set(environment, "WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE") == "wayland")
        order.push_back(default_platform.starts_with("wayland") ? default_platform : "wayland");
    // Avoids a duplicate: in a Wayland session the default "xcb" gives wayland, xcb, while the
    // default "wayland-egl" gives only itself.
    if (order.empty() || order.front() != default_platform) order.push_back(default_platform);
    return order;
}

std::optional<std::string> missing_display(const std::vector<std::string>& arguments,
                                           const EnvironmentLookup& environment, const DisplayProbe& probe) {
    const auto display = option_value(arguments, "display");
    std::string reasons;
    for (const std::string& platform : qt_platform_candidates(arguments, environment)) {
        std::string reason;
        if (platform == "xcb") {
            const auto name = display ? display : environment("DISPLAY");
            // An empty name is refused without calling the probe. The probe gets only the command
            // line's display; without one it has to find DISPLAY itself.
            if (!name || name->empty())
                reason = "DISPLAY is not set";
            else if (!probe(platform, display))
                reason = "the X display " + *name + " cannot be opened";
        } else if (platform.starts_with("wayland")) {
            if (!probe(platform, std::nullopt))
                reason = "the Wayland display " + environment("WAYLAND_DISPLAY").value_or("wayland-0") +
                         " cannot be reached";
        }
        // A platform that is neither X11 nor Wayland arrives here with no reason and so counts as
        // usable.
        if (reason.empty()) return std::nullopt;
        reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    return "no usable display: " + (reasons.empty() ? std::string("no platform plugin named") : reasons);
}

}  // namespace lumarest
