#pragma once
// Paths from and to UTF-8 text: wide on Windows, never through the ANSI code page. Qt-free, so the
// Windows-only pieces built without Qt can use it.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumarest {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);

}  // namespace lumarest
