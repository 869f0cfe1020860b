#pragma once
// The JSON text forms the program writes. nlohmann's dump has no separator option and writes
// floats differently, so every file and digest goes through this one writer.
//
//   canonical     ","  ":"   raw UTF-8        keys sorted by code point at every depth
//   spaced        ", " ": "  raw UTF-8        keys as built
//   spaced_ascii  ", " ": "  \uXXXX escapes   keys as built
//
// Floats: shortest round-trip digits, a digit after the point ("100.0"), exponent form with a
// sign and two digits from 1e16 up and below 1e-4 ("1e+16", "1e-05"). Integers beyond 64 bits are
// written with the digits they were read with.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumarest {

using json = nlohmann::ordered_json;

struct JsonStyle {
    bool spaced = false;     // ", " and ": " instead of "," and ":"
    bool ascii = false;      // escape everything outside printable ASCII as \uXXXX
    bool sort_keys = false;  // members in ascending order of their keys' code points

    static constexpr JsonStyle canonical() { return {false, false, true}; }
    static constexpr JsonStyle spaced_raw() { return {true, false, false}; }
    static constexpr JsonStyle spaced_ascii() { return {true, true, false}; }
};

// Fails with ValueError for a non-finite number or a text that is not UTF-8.
std::string write_json(const json& value, JsonStyle style);
std::string write_json(const nlohmann::json& value, JsonStyle style);

// The canonical byte form.
inline std::string canonical_json(const json& value) {
    return write_json(value, JsonStyle::canonical());
}

// The float form alone, e.g. for tests and for numbers written into texts.
std::string format_json_double(double value);

// Nesting accepted in JSON text (open arrays and objects, the outermost counting 1). Copying,
// comparing and writing a value recurse once per level; at this depth each of them takes under half
// of a 1 MiB thread stack even in a sanitizer build.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Parses UTF-8 JSON text. A member named twice keeps its last value. Fails with JsonSyntaxError
// (a ValueError "invalid_json") for text that does not parse or nests deeper than MAX_JSON_DEPTH.
json parse_json(std::string_view text);

// An integer too large for 64 bits, kept as its decimal text ("-" and digits): nlohmann holds it
// as a binary value of a subtype of ours, which the writer writes digit for digit. It is not an
// integer for is_integer or integer_of, and two compare equal when their digits do.
json big_integer(std::string_view digits);
bool is_big_integer(const json& value);

}  // namespace lumarest
