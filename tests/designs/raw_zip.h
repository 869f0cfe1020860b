#pragma once
// A ZIP writer for hostile archives: every header field that the design reader must judge can be
// set by hand (flags, attributes, methods, CRC, sizes, a local name that differs, duplicates).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumarest::testing {

struct RawEntry {
    std::string name;
    std::string content;
    bool deflate = false;
    std::uint16_t method_override = 0xFFFF;  // a method number to write instead of store/deflate
    std::uint16_t flags = 0;
    std::uint32_t external = 0100600u << 16;
    std::optional<std::uint32_t> crc = std::nullopt;            // default: the CRC-32 of `content`
    std::optional<std::uint32_t> declared_size = std::nullopt;  // default: content.size()
    std::optional<std::string> local_name = std::nullopt;       // default: `name`
    std::size_t cut = 0;                                        // bytes dropped from the end of the stored data
};

std::string raw_zip(const std::vector<RawEntry>& entries);

}  // namespace lumarest::testing
