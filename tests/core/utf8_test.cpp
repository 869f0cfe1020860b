/*
 * Checks the UTF-8 helpers in code points: length, truncation, validation and an encode and decode
 * round trip. Malformed bytes are still counted and cut one by one, while the validity check
 * refuses them.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

TEST(Utf8, LengthAndTruncationInCodePoints) {
    // The literal "\xff" stands apart from "a" because a hex escape swallows every hex digit after
    // it.
    const struct {
        std::string text;
        std::size_t length;
        std::size_t cut;
        std::string cut_text;
    } cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"Привет", 6, 3, "При"},
        {"a😀b", 3, 2, "a😀"},
        {"€€", 2, 1, "€"},
        {"abc", 3, 10, "abc"},
        {"\xff"
         "a",
         2, 1, "\xff"},                  // a stray byte counts as one
        {"ab\xe2\x82", 4, 3, "ab\xe2"},  // truncated sequence: each byte counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codepoint_length(c.text), c.length) << c.text;
        EXPECT_EQ(truncate_codepoints(c.text, c.cut), c.cut_text) << c.text;
    }
}

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid_utf8("Ωmega 😀 ё"));
    const char* invalid[] = {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xfe"};
    for (const char* text : invalid) EXPECT_FALSE(is_valid_utf8(text)) << text;
}

TEST(Utf8, EncodeRoundTrip) {
    for (char32_t cp : {U'A', U'я', U'€', U'😀', char32_t(0x10FFFF)}) {
        std::string text;
        append_utf8(text, cp);
        std::size_t pos = 0;
        EXPECT_EQ(decode_codepoint(text, pos), static_cast<long>(cp));
        // Decoding must advance pos past exactly the bytes that were written: for '€' from 0 to 3.
        EXPECT_EQ(pos, text.size());
    }
}

}  // namespace
}  // namespace lumarest
