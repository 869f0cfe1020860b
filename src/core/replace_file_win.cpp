/*
 * Creates new files and renames files through the Win32 API so that success means the data was
 * forced to disk. The creating function hands its handle to a write loop, which writes and flushes
 * everything, and removes the file again if any step after creation fails. An existing name is the
 * one failure reported as a return value; the others leave as filesystem_error with the system
 * error code.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/replace_file.h"

namespace lumarest {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const fs::path& path, DWORD error) {
    throw fs::filesystem_error(what, path, std::error_code(static_cast<int>(error), std::system_category()));
}

void write_whole(HANDLE handle, std::string_view bytes, const fs::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit length, so the bytes go in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            fail("cannot write file", path, GetLastError());
        // A successful write of zero bytes would otherwise repeat this loop forever.
        if (written == 0) fail("cannot write file", path, ERROR_WRITE_FAULT);
        done += written;
    }
    if (!FlushFileBuffers(handle)) fail("cannot force file to disk", path, GetLastError());
}

}  // namespace

bool create_new_file(const fs::path& path, std::string_view bytes) {
    // CREATE_NEW refuses any existing name; FILE_FLAG_OPEN_REPARSE_POINT never goes through a link
    // or junction.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
        fail("cannot create file", path, error);
    }
    try {
        write_whole(handle, bytes, path);
    } catch (...) {
        // The handle was opened without sharing, so it must be closed before the name can be
        // deleted.
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        throw;
    }
    if (!CloseHandle(handle)) {
        // Saved first, because DeleteFileW may overwrite the thread's last error.
        const DWORD error = GetLastError();
        DeleteFileW(path.c_str());
        fail("cannot close file", path, error);
    }
    return true;
}

// Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of becoming a copy.
void rename_durably(const fs::path& from, const fs::path& to) {
    // MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("cannot rename file", to, GetLastError());
}

}  // namespace lumarest
