/*
 * Builds a ZIP archive in memory whose header fields can be set apart from the data. raw_zip goes
 * through the entries once, appending a local header and the data to one string and a central
 * directory record to another. The directory then follows the entry data, and the end record says
 * where it starts and how long it is. Entry values go out as given, without being checked against
 * one another.
 */
#include "designs/raw_zip.h"

#include <stdexcept>

#include <zlib.h>

namespace lumarest::testing {

namespace {

// ZIP numbers are little-endian, so the low byte goes first: 0x04034b50 written through put32
// becomes the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // The negative window size gives a bare deflate stream without zlib header and checksum, the
    // form a ZIP entry holds.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::string raw_zip(const std::vector<RawEntry>& entries) {
    // DOS date: the year counted from 1980, then month and day. 1 January 2026 is (46 << 9) + 32 +
    // 1 = 23585.
    constexpr std::uint32_t time = 0, date = ((2026 - 1980) << 9) | (1 << 5) | 1;
    std::string out, directory;
    for (const RawEntry& e : entries) {
        std::string data = e.deflate ? raw_deflate(e.content) : e.content;
        // The cut comes after compression and must not exceed the data's length. The compressed
        // size counts the shortened data, while the default CRC and size still describe the full
        // content.
        data.resize(data.size() - e.cut);
        const std::uint32_t method = e.method_override != 0xFFFF ? e.method_override : e.deflate ? 8 : 0;
        const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()))));
        const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.content.size()));
        const std::string local_name = e.local_name.value_or(e.name);
        const auto offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put16(out, time);
        put16(out, date);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, 0);
        out += local_name;
        out += data;

        put32(directory, 0x02014b50);
        // The 3 in the high byte marks the attributes as Unix ones, so the upper half of external
        // is a file mode.
        put16(directory, (3 << 8) | 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, method);
        put16(directory, time);
        put16(directory, date);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(data.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.external);
        put32(directory, offset);
        directory += e.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

}  // namespace lumarest::testing
