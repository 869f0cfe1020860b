/*
 * Probes the real X11 and Wayland displays for the check in display_check.cpp. The X connection
 * that opens is kept in a file-level pointer from the probe until display_check_done, which has to
 * follow Qt's own connection. The Wayland probe keeps nothing.
 */
#include "program/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <xcb/xcb.h>

namespace lumarest {

namespace {

// The probe's open connection, kept until Qt has its own (see display_check_done).
xcb_connection_t* held_connection = nullptr;

// The X server opens a connection for us: it is there and lets us in.
bool x_display_opens(const std::optional<std::string>& display) {
    // A null name makes xcb read DISPLAY. xcb_connect returns an object even when it fails, so the
    // failed one must be disconnected too.
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    // The new connection is already open when the old one closes, so the same server is never left
    // without a client in between.
    if (held_connection != nullptr) xcb_disconnect(held_connection);
    held_connection = connection;
    return true;
}

// The compositor's socket accepts a connection, as libwayland-client would make it.
bool wayland_display_reachable() {
    const std::string name = process_environment("WAYLAND_DISPLAY").value_or("wayland-0");
    std::filesystem::path socket_path = name;
    // An absolute name is the socket's path itself; a relative one needs XDG_RUNTIME_DIR and
    // counts as unreachable without it.
    if (!socket_path.is_absolute()) {
        const auto runtime = process_environment("XDG_RUNTIME_DIR");
        if (!runtime) return false;
        socket_path = std::filesystem::path(*runtime) / name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socket_path.native();
    // The path must fit with its terminating zero, which the copy below includes: a 108-byte
    // sun_path takes at most 107 bytes of text.
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool reached = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return reached;
}

}  // namespace

std::optional<std::string> missing_display(int argc, char** argv) {
    // With argc 0 the range is empty instead of starting past its end.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    return missing_display(arguments, process_environment,
                           [](const std::string& platform, const std::optional<std::string>& display) {
                               return platform == "xcb" ? x_display_opens(display) : wayland_display_reachable();
                           });
}

void display_check_done() {
    if (held_connection != nullptr) xcb_disconnect(held_connection);
    // Cleared so that a second call does not disconnect the same connection twice.
    held_connection = nullptr;
}

}  // namespace lumarest
