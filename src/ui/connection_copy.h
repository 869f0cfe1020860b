#pragma once
// Turns a status text of the graphics session into what the game section of the main tab shows.

#include <optional>
#include <string>
#include <string_view>

namespace lumarest {

// The argument of MainPanel::render_connection.
struct ConnectionRecord {
    std::string title;
    std::optional<std::string> code;  // the pairing code to show, upper case
    std::string detail;
};

// `has_roster`: whether the overlay server's current public overlay state has a roster.
ConnectionRecord connection_copy(std::string_view status, bool has_roster = false);

}  // namespace lumarest
