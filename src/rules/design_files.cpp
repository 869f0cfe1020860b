/*
 * Decides by plain character scans which digests, revisions and file names a design may use, and
 * which content type a name gets. Matching is case-sensitive throughout, so upper-case hex digits
 * or extensions are refused.
 */
#include "rules/design_files.h"

#include <algorithm>

namespace lumarest {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}
bool is_lower_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z');
}

}  // namespace

bool is_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex);
}

bool is_revision(std::string_view text) {
    // The length check comes first, so that index 8 and the first character after the dot exist.
    // Ten characters, as in "20261007.1", leave one digit for the number and fifteen leave six.
    // The date part is checked only for digits, not as a calendar date.
    if (text.size() < 10 || text.size() > 15 || text[8] != '.') return false;
    const std::string_view date = text.substr(0, 8), number = text.substr(9);
    return std::all_of(date.begin(), date.end(), is_ascii_digit) && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), is_ascii_digit);
}

bool is_asset_name(std::string_view text) {
    static constexpr std::string_view prefix = "assets/";
    static constexpr std::array<std::string_view, 5> extensions = {".woff2", ".png", ".jpg", ".webp", ".svg"};
    if (!text.starts_with(prefix)) return false;
    const std::string_view rest = text.substr(prefix.size());
    for (const std::string_view extension : extensions) {
        if (!rest.ends_with(extension)) continue;
        const std::string_view stem = rest.substr(0, rest.size() - extension.size());
        // The 81 is one leading letter or digit plus up to 80 more characters. A slash is not
        // among them, so subfolders are refused, while "assets/a.png.svg" passes with the stem
        // "a.png".
        return !stem.empty() && stem.size() <= 81 && is_lower_alnum(stem[0]) &&
               std::all_of(stem.begin(), stem.end(),
                           [](char c) { return is_lower_alnum(c) || c == '.' || c == '_' || c == '-'; });
    }
    return false;
}

bool is_core_name(std::string_view name) {
    return std::find(CORE.begin(), CORE.end(), name) != CORE.end();
}

std::optional<std::string_view> mime_type(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "a.b/c", so the name has
    // no extension.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return std::nullopt;
    const std::string_view extension = name.substr(dot);
    for (const auto& [known, type] : MIME)
        if (known == extension) return type;
    return std::nullopt;
}

}  // namespace lumarest
