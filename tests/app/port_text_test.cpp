/*
 * Checks which texts an operator may type as a port, and that everything else gives no value.
 */
#include "app/port_text.h"

#include <gtest/gtest.h>

namespace lumarest {
namespace {

// Outer whitespace, one plus sign, leading zeros and single underscores between digits are
// accepted, so "6_5_5_3_5" is 65535. The value must lie in 1 to 65535. The twenty-digit case must
// be refused, not wrapped around into range.
TEST(PortText, OperatorTypedPorts) {
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"4455", 4455},           {" 4455 ", 4455},
        {"\t4455\n", 4455},       {"+4455", 4455},
        {"4_455", 4455},          {"1", 1},
        {"65535", 65535},         {"0004455", 4455},
        {"6_5_5_3_5", 65535},     {"0", std::nullopt},
        {"65536", std::nullopt},  {"-1", std::nullopt},
        {"-0", std::nullopt},     {"", std::nullopt},
        {"   ", std::nullopt},    {"abc", std::nullopt},
        {"44 55", std::nullopt},  {"4__455", std::nullopt},
        {"_4455", std::nullopt},  {"4455_", std::nullopt},
        {"+_4455", std::nullopt}, {"++4455", std::nullopt},
        {"+", std::nullopt},      {"4455.0", std::nullopt},
        {"0x1151", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

}  // namespace
}  // namespace lumarest
