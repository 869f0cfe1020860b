#include "core/paths.h"

namespace lumarest {

fs::path path_from_utf8(std::string_view text) {
    std::u8string u8(text.begin(), text.end());
    return fs::path(u8);
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace lumarest
