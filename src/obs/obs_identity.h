#pragma once
// The program's identity in OBS: the name of its cards source and the owner marker that every
// source and filter it creates carries. Kept in "obs-source.json" in the storage root.

#include <filesystem>
#include <string>

namespace lumarest {

struct ObsIdentity {
    std::string inputName;
    std::string owner;
};

inline constexpr const char* OBS_IDENTITY_FILE = "obs-source.json";

// Reads the identity as it stands in the file (an earlier version's texts stay in force), or makes
// a new one, and writes it back either way. Fails when the file cannot be read or parsed
// (filesystem_error, ValueError) or the root cannot be written.
ObsIdentity load_obs_identity(const std::filesystem::path& root);

}  // namespace lumarest
