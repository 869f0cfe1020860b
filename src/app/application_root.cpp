/*
 * Picks the storage folder by joining paths alone; platform, home and environment come from the
 * caller or, where not given, from the running machine.
 */
#include "app/application_root.h"

#include "core/paths.h"

namespace lumarest {

std::string running_platform() {
#if defined(_WIN32)
    return PLATFORM_WINDOWS;
#elif defined(__APPLE__)
    return PLATFORM_MACOS;
#elif defined(__linux__)
    return PLATFORM_LINUX;
#else
    return "other";
#endif
}

std::filesystem::path application_root(std::optional<std::string> platform, std::optional<std::filesystem::path> home,
                                       const EnvironmentLookup& environment) {
    const std::string name = platform ? *platform : running_platform();
    const std::filesystem::path base_home = home ? *home : user_home();
    if (name == PLATFORM_MACOS) return base_home / "Library" / "Application Support" / "Ravelto" / "GraphicsOnly";
    const auto local_app_data = environment ? environment("LOCALAPPDATA") : process_environment("LOCALAPPDATA");
    // Without LOCALAPPDATA, a Linux home of /home/op gives /home/op/.local/share as the base. A
    // value that is set wins on every platform except macOS, which has already returned above.
    const std::filesystem::path base =
        local_app_data ? path_from_utf8(*local_app_data) : base_home / ".local" / "share";
    return base / "Ravelto" / "GraphicsOnly";
}

}  // namespace lumarest
