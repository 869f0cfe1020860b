/*
 * Reads the environment and the home folder through POSIX calls; user_home tries HOME, then the
 * password database, then the current folder.
 */
#include "app/application_root.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace lumarest {

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to an empty string still counts as set; user_home treats an empty HOME as
    // missing.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path user_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 16384> buffer{};  // far more than any entry takes
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::filesystem::current_path();
}

}  // namespace lumarest
