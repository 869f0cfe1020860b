/*
 * Loads whole files into memory and passes finished bytes on to the replace functions, with JSON
 * parsed after a read or rendered before a write. Failures surface as exceptions, and a value that
 * cannot be rendered throws before its target is touched.
 */
#include "core/files.h"

#include <fstream>
#include <system_error>

#include <QRandomGenerator>

namespace lumarest {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Read in sized chunks: growing one string byte by byte leaves freed capacity behind.
    std::string bytes;
    std::error_code ignored;
    // The size only guides the reservation; when it is unavailable, the loop still reads to the
    // end.
    const auto size = fs::file_size(path, ignored);
    if (!ignored) bytes.reserve(static_cast<std::size_t>(size));
    // The last read usually fails while gcount() is positive: 70000 bytes arrive as 65536, then
    // 4464.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

fs::path temp_beside(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension(".tmp");
    return temp;
}

void replace_root_file(const fs::path& target, std::string_view bytes) {
    replace_file_through(target, bytes, temp_beside(target));
}

json read_json_file(const fs::path& path) {
    return parse_json(read_file(path));
}

void write_json_file(const fs::path& target, const json& value, JsonStyle style) {
    replace_file(target, write_json(value, style));
}

std::string random_hex(std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    auto* source = QRandomGenerator::system();
    // bounded(16) gives 0 to 15, so the terminating null is never picked.
    for (std::size_t i = 0; i < length; ++i) out += digits[source->bounded(16)];
    return out;
}

}  // namespace lumarest
