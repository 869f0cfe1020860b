/*
 * Decodes, checks, counts, cuts and encodes UTF-8. The reading functions all step through the text
 * with decode_codepoint, which moves the position forward on failure too, so their loops end on
 * malformed input. Only the validity check looks at its result; counting and cutting treat a bad
 * byte as one unit.
 */
#include "core/utf8.h"

namespace lumarest {

long decode_codepoint(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t extra;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) {
        ++pos;
        // ASCII needs no further bytes. Below, C0, C1 and F5 to FF are refused as leads, since
        // they could only start overlong forms or values above 0x10FFFF.
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return -1;
    }
    // pos + extra is the index of the sequence's last byte: a three-byte lead at 0 needs index 2,
    // so a text of two bytes is cut short.
    if (pos + extra >= text.size()) {
        ++pos;
        return -1;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) {
            ++pos;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, below the minimum 0x800, and
    // ED A0 80 to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += extra + 1;
    return static_cast<long>(cp);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (decode_codepoint(text, pos) < 0) return false;
    return true;
}

std::size_t codepoint_length(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        decode_codepoint(text, pos);
        ++count;
    }
    return count;
}

std::string truncate_codepoints(std::string_view text, std::size_t limit) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < limit) {
        decode_codepoint(text, pos);
        ++count;
    }
    return std::string(text.substr(0, pos));
}

// Expects a code point up to 0x10FFFF that is not a surrogate. For example, 0x20AC is written as
// E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace lumarest
