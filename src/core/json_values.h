#pragma once
// How the program reads loosely typed JSON values from the network and from files.

#include <optional>
#include <string>

#include "core/json_text.h"

namespace lumarest {

// False for false, null, 0, 0.0, "", [] and {}; true for everything else.
bool truthy(const json& value);
// Exactly the boolean true.
bool is_true(const json& value);
// An integer written without fraction or exponent (true is not an integer).
bool is_integer(const json& value);
// Any JSON number, also an integer beyond 64 bits (nlohmann's is_number does not see those).
bool is_number(const json& value);
// A JSON number as a double; none for other values and for an integer beyond the range of doubles.
std::optional<double> number_of(const json& value);
// The integer of a JSON integer, or of a text of decimal digits with an optional sign.
std::optional<long long> integer_of(const json& value);
// A text as it is; any other value as its canonical JSON text (5 -> "5", null -> "null").
std::string text_form(const json& value);
// A text as it is; any other value as the empty text.
std::string text_or_empty(const json& value);
// A member of an object, or null when `object` is not an object or lacks it.
const json& member(const json& object, const std::string& key);

}  // namespace lumarest
