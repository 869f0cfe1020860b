#pragma once

#include <optional>
#include <string_view>

namespace lumarest {

inline constexpr const char* PORT_RANGE_TEXT = "Введите порт OBS от 1 до 65535";

// The OBS port typed by the operator: a whole decimal number with white space around it, one
// leading sign and single underscores between digits allowed; none unless it lies in 1..65535.
std::optional<int> parse_port(std::string_view text);

}  // namespace lumarest
