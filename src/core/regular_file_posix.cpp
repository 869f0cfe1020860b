#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/regular_file.h"

namespace lumarest {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a pipe that has no writer would otherwise wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENXIO) return std::nullopt;  // a symbolic link; a socket or a lone device
        fail("cannot open file", path, error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        fail("cannot inspect file", path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return RegularFile(fd, path, static_cast<std::uintmax_t>(info.st_size));
}

void RegularFile::close() noexcept {
    if (handle_ != CLOSED) ::close(static_cast<int>(handle_));
    handle_ = CLOSED;
}

std::size_t RegularFile::read(char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail("cannot read file", path_, errno);
    }
}

}  // namespace lumarest
