#pragma once
// A file opened for reading only when it is a regular file. A symbolic link (as the path's last
// part), a folder, a pipe, a socket or a device is refused without blocking, and what is read is
// the very file that was checked, so a swap on disk between the check and the read cannot slip a
// pipe in. Qt-free, so the Windows pieces built without Qt can use it (regular_file_posix.cpp,
// regular_file_win.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace lumarest {

class RegularFile {
public:
    // None when the path names anything but a regular file. Fails with
    // std::filesystem::filesystem_error when nothing is there or it cannot be opened.
    static std::optional<RegularFile> open(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    ~RegularFile();

    // The size when it was opened.
    std::uintmax_t size() const { return size_; }
    // Reads up to `capacity` bytes; 0 at the end. Fails with std::filesystem::filesystem_error.
    std::size_t read(char* buffer, std::size_t capacity);

private:
    RegularFile(std::intptr_t handle, std::filesystem::path path, std::uintmax_t size)
        : handle_(handle), path_(std::move(path)), size_(size) {}
    void close() noexcept;

    static constexpr std::intptr_t CLOSED = -1;  // also Windows' INVALID_HANDLE_VALUE

    std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
    std::filesystem::path path_;
    std::uintmax_t size_;
};

}  // namespace lumarest
