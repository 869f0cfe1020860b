#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_text.h"
#include "support/small_stack.h"

namespace lumarest {
namespace {

using testing::run_on_stack;
using testing::WINDOWS_STACK;

enum class Shape { arrays, objects, mixed };

// `depth` open containers, innermost empty: [[[]]], {"a":{"a":{}}} or [{"a":[{}]}].
std::string nested(std::size_t depth, Shape shape) {
    std::string open, close;
    open.reserve(depth * 5);
    close.reserve(depth);
    for (std::size_t i = 0; i < depth; ++i) {
        const bool object = shape == Shape::objects || (shape == Shape::mixed && i % 2 == 1);
        const bool innermost = i + 1 == depth;
        open += object ? (innermost ? "{" : "{\"a\":") : "[";
        close += object ? '}' : ']';
    }
    return open + std::string(close.rbegin(), close.rend());
}

const Shape kShapes[] = {Shape::arrays, Shape::objects, Shape::mixed};

void expect_refused(std::string_view text) {
    try {
        parse_json(text);
        ADD_FAILURE() << "accepted " << text.substr(0, 40);
    } catch (const JsonSyntaxError& error) {
        EXPECT_STREQ(error.what(), "invalid_json");
        EXPECT_NE(error.detail.find("nested deeper than 256 levels"), std::string::npos) << error.detail;
    }
}

TEST(JsonParse, NestingUpToTheLimitIsAcceptedAndOneLevelMoreIsRefused) {
    for (const Shape shape : kShapes) {
        const std::string limit = nested(MAX_JSON_DEPTH, shape);
        EXPECT_EQ(canonical_json(parse_json(limit)), limit);
        expect_refused(nested(MAX_JSON_DEPTH + 1, shape));
    }
    // Brackets inside texts open nothing.
    const std::string text =
        "[\"" + std::string(1000, '[') + "\\\"{\"," + nested(MAX_JSON_DEPTH - 1, Shape::mixed) + "]";
    EXPECT_EQ(canonical_json(parse_json(text)), text);
}

TEST(JsonParse, DeepTextsAreRefusedOnAOneMebibyteStack) {
    for (const std::size_t depth : {15000u, 200000u}) {
        for (const Shape shape : kShapes) {
            const std::string text = nested(depth, shape);
            // Also when the deep part comes after ordinary members, as in a real answer.
            const std::string wrapped = R"({"version": 3, "players": [], "nightMode": )" + text + "}";
            run_on_stack(WINDOWS_STACK, [&] {
                expect_refused(text);
                expect_refused(wrapped);
            });
        }
    }
}

TEST(JsonParse, ValuesAtTheLimitAreCopiedComparedWrittenAndFreedOnAOneMebibyteStack) {
    for (const Shape shape : kShapes) {
        const std::string text = nested(MAX_JSON_DEPTH, shape);
        run_on_stack(WINDOWS_STACK, [&] {
            const json value = parse_json(text);
            json copy = value;
            EXPECT_TRUE(copy == value);
            EXPECT_EQ(canonical_json(copy), text);
            copy = nullptr;
            EXPECT_FALSE(copy == value);
        });
    }
}

TEST(JsonParse, IntegersBeyond64BitsKeepTheirDigits) {
    const std::string longest = "-" + std::string(4000, '7');
    const struct {
        std::string text;
        bool big;
    } cases[] = {
        {"18446744073709551615", false},
        {"18446744073709551616", true},
        {"-9223372036854775808", false},
        {"-9223372036854775809", true},
        {"-99999999999999999999", true},
        {std::string(308, '9'), true},
        {std::string(309, '9'), true},
        {longest, true},
        {"[1" + std::string(400, '0') + ", \"2" + std::string(400, '0') + "\", -3" + std::string(400, '0') + "]",
         false},
    };
    for (const auto& c : cases) {
        const json value = parse_json(c.text);
        EXPECT_EQ(is_big_integer(value), c.big) << c.text;
        EXPECT_FALSE(value.is_number_float()) << c.text;
        std::string expected = c.text;
        std::erase(expected, ' ');
        EXPECT_EQ(canonical_json(value), expected);
    }
    EXPECT_EQ(parse_json("18446744073709551616"), big_integer("18446744073709551616"));
    EXPECT_NE(parse_json("18446744073709551616"), parse_json("18446744073709551617"));
    EXPECT_NE(parse_json("18446744073709551616"), parse_json("1.8446744073709552e19"));
    EXPECT_THROW(write_json(json::binary({1, 2}), JsonStyle::canonical()), ValueError);
}

TEST(JsonParse, FloatsReadAsBefore) {
    const struct {
        const char* text;
        const char* canonical;  // null: refused
    } cases[] = {
        {"18446744073709551616.0", "1.8446744073709552e+19"},
        {"1e19", "1e+19"},
        {"-99999999999999999999e0", "-1e+20"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1e400", nullptr},
        {"-1e400", nullptr},
        {"[1, 1e400]", nullptr},
    };
    for (const auto& c : cases) {
        if (c.canonical) {
            EXPECT_EQ(canonical_json(parse_json(c.text)), c.canonical) << c.text;
            EXPECT_TRUE(parse_json(c.text).is_number_float()) << c.text;
        } else {
            EXPECT_THROW(parse_json(c.text), JsonSyntaxError) << c.text;
        }
    }
    const std::string long_float = "1" + std::string(400, '0') + ".0";
    EXPECT_THROW(parse_json(long_float), JsonSyntaxError);
}

}  // namespace
}  // namespace lumarest
