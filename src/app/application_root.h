#pragma once
// Where the program keeps every file it writes. Qt-free: also built into the Windows test program.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumarest {

// Platform names as `application_root` takes them.
inline constexpr const char* PLATFORM_WINDOWS = "windows";
inline constexpr const char* PLATFORM_MACOS = "macos";
inline constexpr const char* PLATFORM_LINUX = "linux";

// An environment look-up: the variable's value as UTF-8, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The name of the platform this program runs on.
std::string running_platform();
// The process environment, read as UTF-8 (wide on Windows).
std::optional<std::string> process_environment(const std::string& name);
// The user's home folder.
std::filesystem::path user_home();

// The storage root for `platform`, `home` and `environment`; each defaults to the running one.
// Touches no file.
std::filesystem::path application_root(std::optional<std::string> platform = std::nullopt,
                                       std::optional<std::filesystem::path> home = std::nullopt,
                                       const EnvironmentLookup& environment = nullptr);

}  // namespace lumarest
