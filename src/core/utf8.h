#pragma once
// Lengths and cuts of UTF-8 text in code points; a cut never splits a sequence.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumarest {

bool is_valid_utf8(std::string_view text);
// Code points in `text`; each byte that does not start a valid sequence counts as one.
std::size_t codepoint_length(std::string_view text);
// The first `limit` code points of `text`.
std::string truncate_codepoints(std::string_view text, std::size_t limit);
// Decodes one code point at `pos`, advancing it; returns -1 (and advances one byte) on a bad sequence.
long decode_codepoint(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t codepoint);

}  // namespace lumarest
