/*
 * Turns a JSON value into text by walking it recursively and appending every piece to one string.
 * Numbers, strings and containers each have their own formatting rules, and the style decides
 * spacing, key order and ASCII escaping. Integers too long for 64 bits travel as binary values
 * with a private subtype, which the writer turns back into plain digits. Anything that cannot be
 * expressed throws, so callers never receive partial text.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/errors.h"
#include "core/utf8.h"

namespace lumarest {

// Splits the number into its digits and a decimal exponent, then places the point itself. The
// result always has a point or an exponent, so it reads back as a float and not as an integer.
// Zero gives "0.0" and negative zero keeps its sign as "-0.0".
std::string format_json_double(double value) {
    if (!std::isfinite(value)) throw ValueError("non_finite_number");
    // Shortest scientific digits, e.g. "2.5e-07", "1e+16", "-0e+00".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string sci(buffer, end);
    std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    // stoi accepts the sign and leading zeros that to_chars writes, so "+16" gives 16 and "-07"
    // gives -7.
    int exponent = std::stoi(sci.substr(e + 1));
    bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    // Exponents from -4 to 15 are written positionally and all others scientifically: 1e15 becomes
    // "1000000000000000.0", while 1e16 stays "1e+16".
    if (exponent >= 16 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent < 0) {
        // For 0.00025 the digits are "25" and the exponent is -4, so three zeros go between the
        // point and the digits.
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // The count of digits before the point. 1500 has digits "15" and point 4, so two zeros and
        // ".0" are added; 12.5 has digits "125" and point 2, so the digits are split.
        const auto point = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= point) {
            out += digits + std::string(point - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, point) + "." + digits.substr(point);
        }
    }
    return out;
}

namespace {

void write_string(std::string& out, const std::string& text, bool ascii) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // The loop relies on this call to move pos past the character, while start keeps its first
        // byte for the verbatim copy below. Each continue in the switch goes on to the next
        // character of the while loop.
        const long cp = decode_codepoint(text, pos);
        if (cp < 0) throw ValueError("invalid_utf8_text");
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        char hex[32];
        // Control characters are escaped in either mode; DEL and everything above it only in ASCII
        // mode.
        if (cp < 0x20 || (ascii && cp >= 0x7F)) {
            if (cp >= 0x10000) {
                const long v = cp - 0x10000;
                std::snprintf(hex, sizeof hex, "\\u%04lx\\u%04lx", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            } else {
                std::snprintf(hex, sizeof hex, "\\u%04lx", cp);
            }
            out += hex;
        } else {
            out.append(text, start, pos - start);
        }
    }
    out += '"';
}

// Values read from outside stop at MAX_JSON_DEPTH; this leaves room for the levels the program wraps
// around them, and still keeps the recursion far from the stack's end.
constexpr std::size_t MAX_WRITE_DEPTH = 2 * MAX_JSON_DEPTH;

// A binary subtype no JSON text produces (JSON has no binary values).
constexpr std::uint8_t BIG_INTEGER_SUBTYPE = 'I';

// A template because both write_json overloads, with their different JSON types, share this code.
// The is_binary() test must come first, since get_binary() throws for other types.
template <typename Json>
bool holds_big_integer(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == BIG_INTEGER_SUBTYPE;
}

template <typename Json>
void write_value(std::string& out, const Json& value, const JsonStyle& style, std::size_t depth = 0) {
    // The root counts as depth 0, so a value exactly MAX_WRITE_DEPTH levels down is still written.
    if (depth > MAX_WRITE_DEPTH) throw ValueError("json_too_deep");
    const char* comma = style.spaced ? ", " : ",";
    const char* colon = style.spaced ? ": " : ":";
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            out += "null";
            break;
        case nlohmann::json::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            out += format_json_double(value.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            write_string(out, value.template get_ref<const std::string&>(), style.ascii);
            break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += comma;
                first = false;
                write_value(out, item, style, depth + 1);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            // Sorting moves pointers rather than copying keys and values; they stay valid because
            // the object is not changed during the walk. Without sort_keys, members keep the
            // container's own order.
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // Byte order of UTF-8 is code point order.
            if (style.sort_keys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out += '{';
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) out += comma;
                first = false;
                write_string(out, *key, style.ascii);
                out += colon;
                write_value(out, *item, style, depth + 1);
            }
            out += '}';
            break;
        }
        case nlohmann::json::value_t::binary:
            if (!holds_big_integer(value)) throw ValueError("unsupported_json_value");
            // The stored bytes are the number's own text, so they go out without quotes and lose
            // no digit.
            out.append(value.get_binary().begin(), value.get_binary().end());
            break;
        case nlohmann::json::value_t::discarded:
            throw ValueError("unsupported_json_value");
    }
}

}  // namespace

// The text is kept as given and later written unquoted, so callers must pass one complete JSON
// integer, such as "-" followed by digits.
json big_integer(std::string_view digits) {
    return json::binary(json::binary_t::container_type(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const json& value) {
    return holds_big_integer(value);
}

std::string write_json(const json& value, JsonStyle style) {
    std::string out;
    write_value(out, value, style);
    return out;
}

std::string write_json(const nlohmann::json& value, JsonStyle style) {
    std::string out;
    write_value(out, value, style);
    return out;
}

}  // namespace lumarest
