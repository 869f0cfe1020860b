#include "core/json_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumarest {

bool truthy(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return false;
        case json::value_t::boolean:
            return value.get<bool>();
        case json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case json::value_t::number_float:
            return value.get<double>() != 0.0;
        case json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

bool is_true(const json& value) {
    return value.is_boolean() && value.get<bool>();
}

bool is_integer(const json& value) {
    return value.is_number_integer();
}

bool is_number(const json& value) {
    return value.is_number() || is_big_integer(value);
}

std::optional<double> number_of(const json& value) {
    if (value.is_number()) return value.get<double>();
    if (!is_big_integer(value)) return std::nullopt;
    const std::string digits = text_form(value);
    // The digits are "-" and ASCII digits, which strtod reads the same in every locale.
    const double rounded = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(rounded)) return std::nullopt;
    return rounded;
}

std::optional<long long> integer_of(const json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    std::size_t start = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) start = 1;
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    long long result = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), result);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return result;
}

std::string text_form(const json& value) {
    return value.is_string() ? value.get<std::string>() : canonical_json(value);
}

std::string text_or_empty(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

const json& member(const json& object, const std::string& key) {
    static const json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace lumarest
