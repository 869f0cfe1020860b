#include "core/replace_file.h"

#include <random>
#include <string>
#include <system_error>

namespace lumarest {

namespace {

namespace fs = std::filesystem;

// Names only need to differ from what is there: the exclusive creation, not the secrecy of the
// name, keeps other files safe. A taken name is skipped for a new one.
constexpr int ATTEMPTS = 16;
constexpr int SUFFIX_DIGITS = 16;

std::string random_suffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;  // the system's secure source on every supported platform
    std::uniform_int_distribution<int> digit(0, 15);
    std::string out;
    for (int i = 0; i < SUFFIX_DIGITS; ++i) out += digits[digit(source)];
    return out;
}

void rename_or_remove(const fs::path& temp, const fs::path& target) {
    try {
        rename_durably(temp, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace

void replace_file(const fs::path& target, std::string_view bytes, std::string_view prefix) {
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        fs::path temp = target.parent_path() / fs::path(std::string(prefix) + random_suffix());
        if (!create_new_file(temp, bytes)) continue;
        rename_or_remove(temp, target);
        return;
    }
    throw fs::filesystem_error("no free temporary name", target, std::make_error_code(std::errc::file_exists));
}

void replace_file_through(const fs::path& target, std::string_view bytes, const fs::path& temp) {
    // Removing a link removes the link itself, never what it points to.
    std::error_code error;
    fs::remove(temp, error);
    if (error) throw fs::filesystem_error("cannot remove a leftover temporary file", temp, error);
    if (!create_new_file(temp, bytes))
        throw fs::filesystem_error("temporary file appeared meanwhile", temp,
                                   std::make_error_code(std::errc::file_exists));
    rename_or_remove(temp, target);
}

}  // namespace lumarest
