#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/regular_file.h"

namespace lumarest {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, DWORD error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself, which is then refused.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder cannot be opened without backup semantics; it is there, only not a file.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
        fail("cannot open file", path, error);
    }
    RegularFile file(reinterpret_cast<std::intptr_t>(handle), path, 0);
    // The type first: a device or pipe has no file information to give.
    if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) fail("cannot inspect file", path, GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    file.size_ = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

void RegularFile::close() noexcept {
    if (handle_ != CLOSED) CloseHandle(native(handle_));
    handle_ = CLOSED;
}

std::size_t RegularFile::read(char* buffer, std::size_t capacity) {
    DWORD done = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    if (!ReadFile(native(handle_), buffer, wanted, &done, nullptr)) fail("cannot read file", path_, GetLastError());
    return done;
}

}  // namespace lumarest
