#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumarest {

// The folder of the overlay design that ships with the program: "renderer" in the program's
// resource folder for an installed program (beside the executable on Windows, Contents/Resources
// in a macOS bundle, share/lumarest/renderer under the install prefix on Linux). When that is
// missing, a developer build (one that passes its `source_root`) runs on the source tree's
// server/public/club/broadcast-renderer; any other build fails with
// std::filesystem::filesystem_error naming the packaged folder.
std::filesystem::path builtin_design_folder(const std::filesystem::path& executable_dir, const std::string& platform,
                                            const std::optional<std::filesystem::path>& source_root);

// The packaged location alone, whether or not it exists.
std::filesystem::path packaged_design_folder(const std::filesystem::path& executable_dir, const std::string& platform);

}  // namespace lumarest
