#include "core/json_values.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

TEST(JsonValues, Truthiness) {
    const struct {
        const char* value;
        bool truthy;
        bool is_true;
    } cases[] = {
        {"false", false, false},       {"null", false, false},     {"0", false, false},
        {"0.0", false, false},         {"\"\"", false, false},     {"[]", false, false},
        {"{}", false, false},          {"true", true, true},       {"1", true, false},
        {"-0.5", true, false},         {"\"0\"", true, false},     {"[0]", true, false},
        {"{\"a\":null}", true, false}, {"\"false\"", true, false}, {"-99999999999999999999", true, false},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.value);
        EXPECT_EQ(truthy(v), c.truthy) << c.value;
        EXPECT_EQ(is_true(v), c.is_true) << c.value;
    }
}

TEST(JsonValues, Integers) {
    const struct {
        const char* value;
        std::optional<long long> integer;
        bool is_integer;
    } cases[] = {
        {"3", 3, true},
        {"-3", -3, true},
        {"3.0", std::nullopt, false},
        {"3e0", std::nullopt, false},
        {"true", std::nullopt, false},
        {"\"12\"", 12, false},
        {"\"-12\"", -12, false},
        {"\"+7\"", 7, false},
        {"\"1.5\"", std::nullopt, false},
        {"\" 5\"", std::nullopt, false},
        {"\"\"", std::nullopt, false},
        {"\"-\"", std::nullopt, false},
        {"null", std::nullopt, false},
        {"18446744073709551615", std::nullopt, true},
        {"\"99999999999999999999\"", std::nullopt, false},
        {"18446744073709551616", std::nullopt, false},
        {"-9223372036854775809", std::nullopt, false},
        {"-99999999999999999999", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.value);
        EXPECT_EQ(integer_of(v), c.integer) << c.value;
        EXPECT_EQ(is_integer(v), c.is_integer) << c.value;
    }
}

TEST(JsonValues, Numbers) {
    const std::string beyond_doubles = std::string(400, '9');
    const struct {
        std::string value;
        bool is_number;
        std::optional<double> number;
    } cases[] = {
        {"3", true, 3.0},
        {"-2.5", true, -2.5},
        {"18446744073709551615", true, 18446744073709551615.0},
        {"18446744073709551616", true, 18446744073709551616.0},
        {"-99999999999999999999", true, -1e20},
        {beyond_doubles, true, std::nullopt},
        {"\"5\"", false, std::nullopt},
        {"true", false, std::nullopt},
        {"null", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = parse_json(c.value);
        EXPECT_EQ(is_number(v), c.is_number) << c.value;
        EXPECT_EQ(number_of(v), c.number) << c.value;
    }
}

TEST(JsonValues, TextFormOfAnIntegerBeyond64BitsIsItsDigits) {
    EXPECT_EQ(text_form(parse_json("-99999999999999999999")), "-99999999999999999999");
}

TEST(JsonValues, MemberOfAnythingIsNullWhenAbsent) {
    EXPECT_TRUE(member(json::parse("[1]"), "a").is_null());
    EXPECT_TRUE(member(json::parse("{}"), "a").is_null());
    EXPECT_EQ(member(json::parse(R"({"a": 5})"), "a"), 5);
}

}  // namespace
}  // namespace lumarest
