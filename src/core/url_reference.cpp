/*
 * Splits URL text into its parts, joins parts back into text and resolves references against a
 * base. Splitting cuts from the outside in, fragment, query, scheme, then authority, and what
 * remains is the path. Resolution splits the reference, takes the missing leading parts from the
 * base, and cleans the path of dot segments whenever it does not come unchanged from the base.
 * Absent and empty parts stay distinct throughout, so a bare "?" survives a round trip.
 */
#include "core/url_reference.h"

#include <vector>

#include "core/ascii.h"

namespace lumarest {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    // Without a leading dot or a "/." there can be no dot segment, so the text is returned as it
    // is.
    if (!input.starts_with('.') && input.find("/.") == std::string_view::npos) return std::string(input);
    std::vector<std::string_view> output;
    bool absolute = !input.empty() && input.front() == '/';
    std::size_t pos = absolute ? 1 : 0;
    bool trailing_slash = false;
    // The bound includes input.size() so that a final slash yields one last empty segment: "/a/"
    // gives "a" and "", which join back to "/a/".
    while (pos <= input.size()) {
        std::size_t end = input.find('/', pos);
        if (end == std::string_view::npos) end = input.size();
        std::string_view segment = input.substr(pos, end - pos);
        const bool last = end == input.size();
        if (segment == ".") {
            // A dot segment at the very end stands for a directory, so its slash is kept:
            // "/a/b/.." becomes "/a/".
            trailing_slash = last;
        } else if (segment == "..") {
            // Surplus ".." segments are dropped at the root: "/../a" becomes "/a".
            if (!output.empty()) output.pop_back();
            trailing_slash = last;
        } else {
            output.push_back(segment);
            trailing_slash = false;
        }
        pos = end + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result += '/';
        result += output[i];
    }
    // With no segments left, the result is already "/" or empty and must not gain another slash.
    if (trailing_slash && !output.empty()) result += '/';
    return result;
}

std::string merge_paths(const UrlParts& base, std::string_view reference_path) {
    std::string merged;
    // An authority with an empty path acts as if its path were "/", which keeps the host and the
    // merged path apart.
    if (base.authority && base.path.empty()) {
        merged = "/";
    } else {
        const std::size_t slash = base.path.rfind('/');
        // Everything after the base's last slash is replaced: "/a/b" with "c" gives "/a/c". A base
        // path without a slash contributes nothing.
        if (slash != std::string::npos) merged = base.path.substr(0, slash + 1);
    }
    merged += reference_path;
    return merged;
}

}  // namespace

std::string UrlParts::text() const {
    std::string out;
    if (scheme) (out += *scheme) += ':';
    if (authority) (out += "//") += *authority;
    out += path;
    if (query) (out += '?') += *query;
    if (fragment) (out += '#') += *fragment;
    return out;
}

UrlParts split_url(std::string_view text) {
    UrlParts parts;
    // The fragment goes first because it may itself contain "?", and the query goes before the
    // scheme so that a colon inside it is not taken for a scheme's.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    const std::size_t colon = text.find(':');
    // A colon marks a scheme only after a letter followed by letters, digits, "+", "-" or "."; in
    // "a/b:c" the slash rules it out and the text stays a path.
    if (colon != std::string_view::npos && colon > 0 && is_alpha(text[0])) {
        bool valid = true;
        for (std::size_t i = 0; i < colon && valid; ++i) {
            const char c = text[i];
            valid = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
        }
        if (valid && text.substr(0, colon).find('/') == std::string_view::npos) {
            parts.scheme = ascii_lower(text.substr(0, colon));
            text = text.substr(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        // The slash stays with the path. Without one, substr takes the whole rest as authority and
        // the path is empty.
        const std::size_t slash = text.find('/');
        parts.authority = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    parts.path = std::string(text);
    return parts;
}

Authority split_authority(std::string_view text) {
    Authority parts;
    // The last "@" separates the user info, so "a@b@host" gives "a@b" and "host".
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        parts.user_info = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    std::string_view rest;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            parts.valid = false;
            parts.host = std::string(text.substr(1));
            return parts;
        }
        // For "[::1]:80" the host becomes "::1" and rest is ":80", so colons inside the brackets
        // never count as the port's.
        parts.bracketed = true;
        parts.host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') parts.valid = false;
    } else {
        // The last colon splits off the port: "host:" has an empty port, while "host" has none.
        const std::size_t colon = text.rfind(':');
        parts.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) rest = text.substr(colon);
    }
    if (rest.starts_with(':')) parts.port = std::string(rest.substr(1));
    return parts;
}

UrlParts resolve_url(const UrlParts& base, std::string_view reference_text) {
    const UrlParts reference = split_url(reference_text);
    UrlParts target;
    // A reference with its own scheme is complete and takes nothing from the base.
    if (reference.scheme) {
        target = reference;
        target.path = remove_dot_segments(reference.path);
        return target;
    }
    target.scheme = base.scheme;
    target.fragment = reference.fragment;
    if (reference.authority) {
        target.authority = reference.authority;
        target.path = remove_dot_segments(reference.path);
        target.query = reference.query;
        return target;
    }
    target.authority = base.authority;
    if (reference.path.empty()) {
        target.path = base.path;
        // An empty reference path keeps the base's query unless the reference has its own; even an
        // empty one, as in "?", replaces it.
        target.query = reference.query ? reference.query : base.query;
    } else {
        target.path = reference.path.front() == '/' ? remove_dot_segments(reference.path)
                                                    : remove_dot_segments(merge_paths(base, reference.path));
        target.query = reference.query;
    }
    return target;
}

}  // namespace lumarest
