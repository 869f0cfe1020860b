#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"

namespace lumarest {

void InstanceLock::close() {
    if (handle_ != INVALID) {
        ::close(handle_);
        handle_ = INVALID;
    }
}

InstanceLock acquire_instance(const std::filesystem::path& root) {
    const auto path = root / INSTANCE_LOCK_FILE;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::filesystem::filesystem_error("cannot open the instance lock", path,
                                                std::error_code(errno, std::generic_category()));
    InstanceLock lock(fd);
    // Never empty, so the lock always has a byte to cover; the content itself means nothing.
    if (::write(fd, "0", 1) != 1 || ::fsync(fd) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        throw std::filesystem::filesystem_error("cannot write the instance lock", path,
                                                std::error_code(errno, std::generic_category()));
    // flock belongs to the open file description, so a second open in this process conflicts too
    // (an fcntl lock would belong to the process and not conflict).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw RuntimeError(ALREADY_RUNNING_TEXT);
    return lock;
}

}  // namespace lumarest
