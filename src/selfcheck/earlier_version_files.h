#pragma once
// Files that an earlier version of the program left in a storage root, which a new start must keep.

#include <filesystem>

namespace lumarest {

inline constexpr const char* EARLIER_GAME_TEXT = R"({"gameId":"self-check-upgrade-fixture"})";
inline constexpr const char* EARLIER_OBS_SOURCE_TEXT =
    R"({"inputName":"Ravelto — old fixture","owner":"upgrade-fixture-owner"})";
inline constexpr const char* EARLIER_CAMERA = "Камера (проверка)";
inline constexpr const char* EARLIER_MICROPHONE = "Микрофон (проверка)";

// Writes "game.json", "obs-source.json" and "control-config.json" into `root`.
void write_earlier_version_files(const std::filesystem::path& root);

// "game.json" still holds exactly its text and "obs-source.json" the same JSON value (the OBS client
// writes its identity back in its own form). Fails with RuntimeError, or with the file's read error.
void check_earlier_version_files(const std::filesystem::path& root);

}  // namespace lumarest
