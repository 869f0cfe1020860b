#pragma once
// Whole-file reads and writes. A write lands complete or not at all: the bytes go to a temporary
// file in the target's folder, which is then renamed over the target.

#include <filesystem>
#include <string>
#include <string_view>

#include "json_text.h"
#include "paths.h"

namespace lumarest {

// The whole file. Fails with std::filesystem::filesystem_error.
std::string read_file(const fs::path& path);

// The target's name with ".tmp" in place of its extension: "game.json" -> "game.tmp".
fs::path temp_beside(const fs::path& target);

struct ReplaceOptions {
    fs::path temp;                     // where the bytes are written first; default: temp_beside(target)
    bool force_to_disk = false;        // fsync the temporary file before the rename
    bool fail_if_temp_exists = false;  // for random temporary names: never reuse a stale one
};

// Writes `bytes` to the temporary file (private to the user), flushes it, optionally forces it to
// the disk and renames it over `target`. The temporary file never survives, also on failure.
void replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options = {});

// Reads UTF-8 JSON text. Fails with ValueError for text that is not JSON.
json read_json_file(const fs::path& path);
void write_json_file(const fs::path& target, const json& value, JsonStyle style, const ReplaceOptions& options = {});

// A random name part of `length` lower-case hexadecimal digits from the secure random source.
std::string random_hex(std::size_t length);

}  // namespace lumarest
