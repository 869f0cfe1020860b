#pragma once
// Whole-file reads and writes. A write lands complete or not at all (replace_file.h).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/replace_file.h"

namespace lumarest {

// The whole file. Fails with std::filesystem::filesystem_error.
std::string read_file(const fs::path& path);

// The target's name with ".tmp" in place of its extension: "game.json" -> "game.tmp".
fs::path temp_beside(const fs::path& target);
// Replaces a file of the storage root through its fixed temporary name, temp_beside(target).
void replace_root_file(const fs::path& target, std::string_view bytes);

// Reads UTF-8 JSON text. Fails with ValueError for text that is not JSON.
json read_json_file(const fs::path& path);
void write_json_file(const fs::path& target, const json& value, JsonStyle style);

// A random name part of `length` lower-case hexadecimal digits from the secure random source.
std::string random_hex(std::size_t length);

}  // namespace lumarest
