/*
 * Holds the instance lock on Windows as an exclusive byte-range lock on an open file handle.
 * acquire_instance() opens the file, writes to it and then locks it, while close() releases the
 * lock together with the handle.
 */
#include "app/instance_lock.h"

#include <windows.h>

#include <system_error>

#include "core/errors.h"

namespace lumarest {

void InstanceLock::close() {
    // The INVALID check makes a repeated close(), or one on a moved-from object, do nothing.
    if (handle_ != INVALID) {
        CloseHandle(handle_);
        handle_ = INVALID;
    }
}

InstanceLock acquire_instance(const std::filesystem::path& root) {
    const auto path = root / INSTANCE_LOCK_FILE;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error(
            "cannot open the instance lock", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    // Owns the handle from here on, so each throw below closes the file.
    InstanceLock lock(file);
    DWORD written = 0;
    if (!WriteFile(file, "0", 1, &written, nullptr) || written != 1 || !FlushFileBuffers(file) ||
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        throw std::filesystem::filesystem_error(
            "cannot write the instance lock", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    // One byte at offset 0; LockFileEx refuses a second handle of the same file, also in this process.
    OVERLAPPED at_start{};
    // Fails at once instead of waiting for the other holder.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start))
        throw RuntimeError(ALREADY_RUNNING_TEXT);
    return lock;
}

}  // namespace lumarest
