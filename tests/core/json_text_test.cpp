#include "core/json_text.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// JSON inputs that trip up writers: key order at depth, non-ASCII keys, control characters,
// astral code points, floats on both sides of the exponent thresholds, integers beyond 64 bits.
const std::string kInputs[] = {
    R"({"b": {"z": 1, "a": [true, false, null]}, "a": "x"})",
    R"({"я": 1, "a": 2, "Z": 3, "é": 4, "€": 5, "😀": 6})",
    R"(["\u0000\u0001\b\f\n\r\t\u001f\u007f", "\"\\/", "Ωmega 😀"])",
    R"([1e16, 1e-5, 0.1, -0.0, 123456789012345678, 2.5e-7, 1.5e16, 9999999999999998.0])",
    R"([100.0, 1e-4, 0.0001234, 1e22, 5e-324, 1.7976931348623157e308, -1.25, 3, -7, 3.0, 3e0])",
    R"([18446744073709551615, -9223372036854775808, 0.30000000000000004, 1e15, 123456.789])",
    R"({"nested": {"deeper": {"b": [], "a": {}}}, "": "empty key"})",
    R"({"a": 1, "b": [2], "a": {"c": 3}})",
    R"([18446744073709551616, -99999999999999999999, -9223372036854775809, 1e19, 18446744073709551616.0])",
    // Longer than a double reaches (the lexer refuses those), beside texts and numbers that look alike.
    "[\"\\\"1\", 7, " + std::string(400, '9') + ", \"" + std::string(400, '8') + "\", 2.5, {\"k\": -1" +
        std::string(5000, '0') + "}, " + std::string(310, '1') + "]",
};

struct Style {
    JsonStyle style;
    const char* python;  // the same form from Python's json.dumps
};

const Style kStyles[] = {
    {JsonStyle::canonical(), "sort_keys=True, separators=(',', ':'), ensure_ascii=False"},
    {JsonStyle::spaced_raw(), "separators=(', ', ': '), ensure_ascii=False"},
    {JsonStyle::spaced_ascii(), "separators=(', ', ': '), ensure_ascii=True"},
};

std::string python_dump(const std::string& input, const char* options, const testing::TempDir& dir) {
    const auto in = dir / "in.json";
    const auto out = dir / "out.json";
    replace_file(in, input);
    const std::string command = std::string("python3 -c \"import json,sys; ") +
                                "getattr(sys,'set_int_max_str_digits',lambda n:0)(0); " +
                                "v=json.load(open(sys.argv[1],encoding='utf-8')); " +
                                "open(sys.argv[2],'w',encoding='utf-8').write(json.dumps(v, " + options + "))\" '" +
                                path_to_utf8(in) + "' '" + path_to_utf8(out) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(out);
}

TEST(JsonText, AgreesWithPythonByteForByte) {
    testing::TempDir dir;
    for (const auto& style : kStyles) {
        for (const std::string& input : kInputs) {
            const std::string expected = python_dump(input, style.python, dir);
            EXPECT_EQ(write_json(parse_json(input), style.style), expected) << style.python << "\n" << input;
        }
    }
}

TEST(JsonText, FloatForms) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {100.0, "100.0"},    {1e16, "1e+16"},       {1e-5, "1e-05"},
        {1e-4, "0.0001"},    {0.1, "0.1"},          {-0.0, "-0.0"},
        {2.5e-7, "2.5e-07"}, {1.5e300, "1.5e+300"}, {9999999999999998.0, "9999999999999998.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_json_double(c.value), c.text);
    EXPECT_THROW(format_json_double(std::numeric_limits<double>::infinity()), ValueError);
    EXPECT_THROW(format_json_double(std::numeric_limits<double>::quiet_NaN()), ValueError);
}

TEST(JsonText, IntegersStayIntegers) {
    EXPECT_EQ(canonical_json(json::parse("[3, 3.0, 3e0, true]")), "[3,3.0,3.0,true]");
}

TEST(JsonText, RefusesTextThatIsNotUtf8) {
    EXPECT_THROW(write_json(json(std::string("\xff\xfe")), JsonStyle::canonical()), ValueError);
    EXPECT_THROW(write_json(json(std::string("a\xc3")), JsonStyle::spaced_ascii()), ValueError);
}

TEST(JsonText, RefusesValuesNestedBeyondAnyRealUse) {
    json deep = json::array();
    for (int i = 0; i < 10000; ++i) deep = json::array({std::move(deep)});
    EXPECT_THROW(canonical_json(deep), ValueError);
    json fine = json::array();
    for (int i = 0; i < 100; ++i) fine = json::object({{"a", std::move(fine)}});
    EXPECT_NO_THROW(canonical_json(fine));
}

TEST(JsonText, ParseKeepsLastOfRepeatedMembersAndRefusesGarbage) {
    EXPECT_EQ(parse_json(R"({"a": 1, "a": 2})")["a"], 2);
    EXPECT_THROW(parse_json("{"), ValueError);
    EXPECT_THROW(parse_json("\xff"), ValueError);
}

}  // namespace
}  // namespace lumarest
