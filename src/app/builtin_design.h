#pragma once

#include <filesystem>
#include <string>

namespace lumarest {

// The folder of the overlay design that ships with the program: "renderer" in the program's
// resource folder for an installed program (beside the executable on Windows, Contents/Resources
// in a macOS bundle, share/lumarest/renderer under the install prefix on Linux), otherwise the
// source tree's server/public/club/broadcast-renderer for a development run.
std::filesystem::path builtin_design_folder(const std::filesystem::path& executable_dir, const std::string& platform,
                                            const std::filesystem::path& source_root);

// The packaged location alone, whether or not it exists.
std::filesystem::path packaged_design_folder(const std::filesystem::path& executable_dir, const std::string& platform);

}  // namespace lumarest
