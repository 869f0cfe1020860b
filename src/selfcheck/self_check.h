#pragma once

#include <filesystem>

namespace lumarest {

// Exercises the packaged program without a game and writes a report to `output`.
void check(const std::filesystem::path& output);

}  // namespace lumarest
