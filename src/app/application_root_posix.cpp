/*
 * Answers the environment and home-folder look-ups on POSIX systems.
 */
#include "application_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumarest {

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::filesystem::path user_home() {
    // An empty HOME counts as unset; the password database comes next and the working directory
    // last.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::current_path();
}

}  // namespace lumarest
