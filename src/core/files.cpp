/*
 * Reads whole files into memory and replaces files through a temporary one. `replace_file` picks
 * the temporary path, has `write_all` create, fill and close it, and renames it over the target
 * only when all of that succeeded. The JSON functions add parsing and formatting on top of these
 * two paths.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include <QRandomGenerator>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumarest {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    // Read in sized chunks: growing one string byte by byte leaves freed capacity behind.
    std::string bytes;
    std::error_code ignored;
    // Only a hint for the reservation: if the size cannot be read, or the file grows meanwhile,
    // the loop still reads to the end.
    const auto size = fs::file_size(path, ignored);
    if (!ignored) bytes.reserve(static_cast<std::size_t>(size));
    // The last, short read reports failure but still counts its bytes: a 70000-byte file arrives
    // as 65536 and then 4464.
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return bytes;
}

// "game.json" and "game.txt" map to the same "game.tmp", so such targets need separate `temp`
// options if written at the same time.
fs::path temp_beside(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension(".tmp");
    return temp;
}

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void write_all(const fs::path& path, std::string_view bytes, bool force, bool exclusive) {
#ifdef _WIN32
    int flags = _O_WRONLY | _O_CREAT | _O_BINARY | (exclusive ? _O_EXCL : _O_TRUNC);
    int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0) fail("cannot create file", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // `_write` takes an unsigned count, so the bytes go out in pieces of at most 1 MiB.
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        const int n = _write(fd, bytes.data() + done, chunk);
        if (n <= 0) {
            _close(fd);
            fail("cannot write file", path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (force && _commit(fd) != 0) {
        _close(fd);
        fail("cannot force file to disk", path);
    }
    if (_close(fd) != 0) fail("cannot close file", path);
#else
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) fail("cannot create file", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // `close` may change `errno`, which `fail` reads for its message.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fail("cannot write file", path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (force && ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fail("cannot force file to disk", path);
    }
    // Some file systems report a delayed write error only here, so it must be checked before the
    // rename.
    if (::close(fd) != 0) fail("cannot close file", path);
#endif
}

}  // namespace

void replace_file(const fs::path& target, std::string_view bytes, const ReplaceOptions& options) {
    const fs::path temp = options.temp.empty() ? temp_beside(target) : options.temp;
    try {
        write_all(temp, bytes, options.force_to_disk, options.fail_if_temp_exists);
        // The temporary file must be on the target's file system, as a rename does not cross to
        // another.
        fs::rename(temp, target);
    } catch (...) {
        // The non-throwing overload keeps a failed removal from hiding the original exception.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

json read_json_file(const fs::path& path) {
    return parse_json(read_file(path));
}

void write_json_file(const fs::path& target, const json& value, JsonStyle style, const ReplaceOptions& options) {
    replace_file(target, write_json(value, style), options);
}

std::string random_hex(std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    auto* source = QRandomGenerator::system();
    for (std::size_t i = 0; i < length; ++i) out += digits[source->bounded(16)];
    return out;
}

}  // namespace lumarest
