#pragma once
// The JSON text forms the program writes. nlohmann's dump has no separator option and writes
// floats differently, so every file and digest goes through this one writer.
//
//   canonical     ","  ":"   raw UTF-8        keys sorted by code point at every depth
//   spaced        ", " ": "  raw UTF-8        keys as built
//   spaced_ascii  ", " ": "  \uXXXX escapes   keys as built
//
// Floats: shortest round-trip digits, a digit after the point ("100.0"), exponent form with a
// sign and two digits from 1e16 up and below 1e-4 ("1e+16", "1e-05").

#include <string>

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

// Parses UTF-8 JSON text. A member named twice keeps its last value. Fails with ValueError.
json parse_json(std::string_view text);

}  // namespace lumarest
