/*
 * Parses a request head from the bytes received so far and cuts the path out of its target.
 * `parse_request_head` keeps nothing between calls: it starts again at the first byte each time,
 * so the caller passes the whole accumulated buffer. The helpers work on views into that buffer,
 * and what is kept is copied into `RequestHead`.
 */
#include "server/request_head.h"

#include <vector>

#include "core/ascii.h"

namespace lumarest {

namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < line.size() && !is_blank(line[pos])) ++pos;
        // Trailing blanks produce no empty word: for "GET " the second round skips the blank and
        // ends with `pos` equal to `start`.
        if (pos > start) out.push_back(line.substr(start, pos - start));
    }
    return out;
}

bool parse_request_line(std::string_view line, RequestHead& head) {
    const auto parts = words(line);
    if (parts.size() != 3 || !is_token(parts[0])) return false;
    const std::string_view version = parts[2];
    // In "HTTP/1.1" index 7 is the minor version, and any single digit passes there. `head` is
    // filled in only after every check has succeeded.
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9') return false;
    head.method = std::string(parts[0]);
    head.target = std::string(parts[1]);
    return true;
}

std::optional<std::size_t> parse_length(std::string_view text) {
    text = trim(text);
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop needs no overflow
    // check. "42" goes 0, 4, 42; a sign or an inner blank gives no value.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

bool parse_header_line(std::string_view line, RequestHead& head) {
    // `front` needs a non-empty line; the caller takes an empty one as the end of the head.
    if (is_blank(line.front())) return true;  // an obsolete continuation line: nothing we read
    const std::size_t colon = line.find(':');
    // A blank is no token character, so "Host : x" is refused.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
    const std::string_view name = line.substr(0, colon);
    if (!head.content_length && equals_ascii_nocase(name, "Content-Length"))
        head.content_length = parse_length(line.substr(colon + 1));
    else if (equals_ascii_nocase(name, "Expect") && equals_ascii_nocase(trim(line.substr(colon + 1)), "100-continue"))
        head.expects_continue = true;
    return true;
}

}  // namespace

HeadParse parse_request_head(std::string_view received, std::size_t limit) {
    HeadParse result;
    const std::string_view window = received.substr(0, limit);
    bool have_request_line = false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = window.find('\n', pos);
        if (end == std::string_view::npos) {
            // A head of exactly `limit` bytes still fits. With a limit of 8192, 8192 bytes without
            // a blank line are incomplete, and one more byte makes them too large.
            result.status = received.size() > limit ? HeadParse::Status::too_large : HeadParse::Status::incomplete;
            return result;
        }
        std::string_view line = window.substr(pos, end - pos);
        if (line.ends_with('\r')) line.remove_suffix(1);
        pos = end + 1;
        if (!have_request_line) {
            if (line.empty()) continue;
            if (!parse_request_line(line, result.head)) {
                result.status = HeadParse::Status::malformed;
                return result;
            }
            have_request_line = true;
        } else if (line.empty()) {
            result.status = HeadParse::Status::complete;
            // Counted from the start of `received`, skipped empty lines included, so any body
            // begins at this offset.
            result.length = pos;
            return result;
        } else if (!parse_header_line(line, result.head)) {
            result.status = HeadParse::Status::malformed;
            return result;
        }
    }
}

std::string_view request_path(std::string_view target) {
    if (!target.starts_with('/')) {
        const std::size_t separator = target.find("://");
        if (separator != std::string_view::npos && separator > 0 && is_token(target.substr(0, separator))) {
            target.remove_prefix(separator + 3);
            const std::size_t path = target.find_first_of("/?#");
            target = path == std::string_view::npos ? std::string_view() : target.substr(path);
        }
    }
    return target.substr(0, target.find_first_of("?#"));
}

}  // namespace lumarest
