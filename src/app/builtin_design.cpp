/*
 * Locates the shipped overlay design: the packaged folder wins whenever it exists, and the source
 * tree serves only a caller that passed its root.
 */
#include "app/builtin_design.h"

#include "app/application_root.h"

namespace lumarest {

std::filesystem::path packaged_design_folder(const std::filesystem::path& executable_dir, const std::string& platform) {
    if (platform == PLATFORM_WINDOWS) return executable_dir / "renderer";
    // From X.app/Contents/MacOS this gives X.app/Contents/Resources/renderer. The folder must come
    // without a trailing slash, or parent_path would strip only that slash.
    if (platform == PLATFORM_MACOS) return executable_dir.parent_path() / "Resources" / "renderer";
    return executable_dir.parent_path() / "share" / "lumarest" / "renderer";
}

std::filesystem::path builtin_design_folder(const std::filesystem::path& executable_dir, const std::string& platform,
                                            const std::optional<std::filesystem::path>& source_root) {
    auto packaged = packaged_design_folder(executable_dir, platform);
    // With an error code, a check that fails counts as a missing folder instead of throwing.
    std::error_code ignored;
    if (std::filesystem::is_directory(packaged, ignored)) return packaged;
    if (!source_root)
        throw std::filesystem::filesystem_error("built-in design folder missing", packaged,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    return *source_root / "server" / "public" / "club" / "broadcast-renderer";
}

}  // namespace lumarest
