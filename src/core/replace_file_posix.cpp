#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/replace_file.h"

namespace lumarest {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void write_whole(int fd, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write file", path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot force file to disk", path, errno);
}

void sync_folder(const fs::path& folder) {
    const fs::path name = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open folder", name, errno);
    // EINVAL: a file system that keeps no folder to force (the rename is as durable as it gets).
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL) fail("cannot force folder to disk", name, error);
}

}  // namespace

bool create_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL refuses any existing name, a dangling link too; O_NOFOLLOW says so once more.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        fail("cannot create file", path, errno);
    }
    try {
        write_whole(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail("cannot close file", path, error);
    }
    return true;
}

void rename_durably(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot rename file", to, errno);
    sync_folder(to.parent_path());
}

}  // namespace lumarest
