/*
 * Scans the headers in stored order and returns a copy of the first match.
 */
#include "core/http_headers.h"

#include "core/ascii.h"

namespace lumarest {

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    for (const auto& [key, value] : items_)
        if (equals_ascii_nocase(key, name)) return value;
    return std::nullopt;
}

}  // namespace lumarest
