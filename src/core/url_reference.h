#pragma once
// URL texts split and resolved as written (RFC 3986). Hosts keep their case and ports stay as
// typed, so a "network location compared as written" compares exactly what was received; QUrl
// normalises both and cannot be used for that.

#include <optional>
#include <string>
#include <string_view>

namespace lumarest {

struct UrlParts {
    std::optional<std::string> scheme;     // lower-cased; absent for a relative reference
    std::optional<std::string> authority;  // the text after "//" up to the path, as written
    std::string path;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    std::string text() const;
};

UrlParts split_url(std::string_view text);

// An authority ("user@host:port") split as written. IPv6 hosts lose their brackets; `port` is the
// text after the host's colon (possibly empty), absent without a colon.
struct Authority {
    std::optional<std::string> user_info;
    std::string host;
    std::optional<std::string> port;
    bool bracketed = false;  // the host was written as "[...]"
    bool valid = true;       // false for an opening bracket without its closing one, or text after it
};
Authority split_authority(std::string_view authority);

// `reference` resolved against `base` (RFC 3986 section 5.2, dot segments removed).
UrlParts resolve_url(const UrlParts& base, std::string_view reference);
inline UrlParts resolve_url(std::string_view base, std::string_view reference) {
    return resolve_url(split_url(base), reference);
}

}  // namespace lumarest
