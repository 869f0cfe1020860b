#pragma once
// Replacing a file in one step, durably, without touching anything else in its folder: the bytes go
// to a temporary file created new beside the target (never an existing file, never through a link),
// are forced to the disk, and the temporary file is renamed over the target; on POSIX the folder is
// forced to the disk too, so the rename survives a power cut. Qt-free, so the Windows pieces built
// without Qt can use it (replace_file_posix.cpp, replace_file_win.cpp).

#include <filesystem>
#include <string_view>

namespace lumarest {

// Replaces `target` through a new temporary file named `prefix` followed by random hexadecimal
// digits. Whatever else is in the folder, a file or a link of any name, is never opened. On failure
// the target is as it was and the temporary file is gone. Fails with std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& target, std::string_view bytes, std::string_view prefix = ".tmp-");

// The same through the fixed temporary name `temp` in the target's folder, for files whose format
// names it ("{digest}.tmp"): a leftover of that name, a file or a link, is removed first without
// being opened, then the name is created new.
void replace_file_through(const std::filesystem::path& target, std::string_view bytes,
                          const std::filesystem::path& temp);

// The platform parts.
// Creates `path` as a new file private to the user, writes `bytes` and forces them to the disk.
// False, touching nothing, when the name is taken (by anything, a dangling link included). On any
// other failure nothing is left at `path`; fails with std::filesystem::filesystem_error.
bool create_new_file(const std::filesystem::path& path, std::string_view bytes);
// Renames `from` over `to` in one step (a link at `to` is replaced, not followed) and forces the
// change to the disk.
void rename_durably(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lumarest
