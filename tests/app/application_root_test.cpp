/*
 * Checks how the data folder and the folder of the built-in design are derived from a platform
 * name and a base folder. Platform, home, environment and executable folder are passed in as
 * arguments, so the rows for one platform can run on another. Only the test of the defaults asks
 * the running process, and only the last test touches the disk, in a temporary folder.
 */
#include "app/application_root.h"

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "app/builtin_design.h"
#include "core/paths.h"
#include "support/environment_lookup.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::environment_of;

// macOS uses the Library folder under home and ignores LOCALAPPDATA. Every other name, "freebsd"
// included, takes LOCALAPPDATA when it is set and .local/share under home when it is not: "C:/L"
// gives "C:/L/Ravelto/GraphicsOnly". XDG_DATA_HOME has no effect.
TEST(ApplicationRoot, EveryPlatformOnAnyMachine) {
    const struct {
        const char* platform;
        const char* home;
        std::map<std::string, std::string> environment;
        const char* root;
    } cases[] = {
        {PLATFORM_MACOS, "/Users/x", {}, "/Users/x/Library/Application Support/Ravelto/GraphicsOnly"},
        {PLATFORM_MACOS,
         "/Users/x",
         {{"LOCALAPPDATA", "C:/L"}},
         "/Users/x/Library/Application Support/Ravelto/GraphicsOnly"},
        {PLATFORM_WINDOWS, "/home/ignored", {{"LOCALAPPDATA", "C:/L"}}, "C:/L/Ravelto/GraphicsOnly"},
        {PLATFORM_WINDOWS, "C:/Users/x", {}, "C:/Users/x/.local/share/Ravelto/GraphicsOnly"},
        {PLATFORM_LINUX, "/home/x", {}, "/home/x/.local/share/Ravelto/GraphicsOnly"},
        {PLATFORM_LINUX, "/home/x", {{"LOCALAPPDATA", "/data"}}, "/data/Ravelto/GraphicsOnly"},
        {PLATFORM_LINUX, "/home/x", {{"XDG_DATA_HOME", "/xdg"}}, "/home/x/.local/share/Ravelto/GraphicsOnly"},
        {"freebsd", "/home/x", {}, "/home/x/.local/share/Ravelto/GraphicsOnly"},
        {PLATFORM_WINDOWS,
         "/h",
         {{"LOCALAPPDATA", "C:/Пользователи/Ёжик/AppData/Local"}},
         "C:/Пользователи/Ёжик/AppData/Local/Ravelto/GraphicsOnly"},
    };
    for (const auto& c : cases) {
        const auto root = application_root(c.platform, path_from_utf8(c.home), environment_of(c.environment));
        // The generic form uses forward slashes on every platform, as the rows do. It is turned
        // back into a path because path_to_utf8 then yields text that compares with the expected
        // string.
        EXPECT_EQ(path_to_utf8(std::filesystem::path(root.generic_u8string())), c.root) << c.platform << " " << c.home;
    }
}

TEST(ApplicationRoot, DefaultsToTheRunningProcess) {
    // Holds only when the tests themselves run on Linux.
    EXPECT_EQ(running_platform(), PLATFORM_LINUX);
    const auto root = application_root();
    // Only the last two folders are compared, since what precedes them depends on the home and
    // environment of the machine.
    EXPECT_EQ(root.filename(), "GraphicsOnly");
    EXPECT_EQ(root.parent_path().filename(), "Ravelto");
}

TEST(BuiltinDesign, PackagedFolderPerPlatform) {
    // Windows keeps the design beside the executable, while macOS and Linux go one level up first:
    // from MacOS to Resources, and from bin to share/lumarest.
    const struct {
        const char* platform;
        const char* executable_dir;
        const char* folder;
    } cases[] = {
        {PLATFORM_WINDOWS, "C:/Program Files/Lumarest", "C:/Program Files/Lumarest/renderer"},
        {PLATFORM_MACOS, "/Applications/Lumarest.app/Contents/MacOS",
         "/Applications/Lumarest.app/Contents/Resources/renderer"},
        {PLATFORM_LINUX, "/usr/bin", "/usr/share/lumarest/renderer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(packaged_design_folder(c.executable_dir, c.platform).generic_string(), c.folder) << c.platform;
}

// Only a developer build falls back to its source tree; an installed one without its design fails.
TEST(BuiltinDesign, SourceTreeOnlyInADeveloperBuild) {
    testing::TempDir dir;
    const auto executable_dir = dir / "usr" / "bin";
    const auto packaged = dir / "usr" / "share" / "lumarest" / "renderer";
    // The test never creates this folder, so the fallback is compared as a path only.
    const std::filesystem::path source = "/src";
    const auto source_design = source / "server" / "public" / "club" / "broadcast-renderer";
    const struct {
        bool developer;
        bool packaged_present;
        std::optional<std::filesystem::path> folder;  // none: fails
    } cases[] = {
        {true, true, packaged},
        {true, false, source_design},
        {false, true, packaged},
        {false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clears what the previous row created; the second row would otherwise still find the
        // packaged folder of the first.
        std::filesystem::remove_all(dir / "usr");
        if (c.packaged_present) std::filesystem::create_directories(packaged);
        // An empty source root is what marks an installed build.
        const auto source_root = c.developer ? std::optional(source) : std::nullopt;
        const std::string label = std::string(c.developer ? "developer" : "installed") + " build, packaged folder " +
                                  (c.packaged_present ? "present" : "missing");
        if (c.folder) {
            EXPECT_EQ(builtin_design_folder(executable_dir, PLATFORM_LINUX, source_root), *c.folder) << label;
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, because the path inside the error is
        // checked as well: it has to name the missing packaged folder.
        try {
            const auto folder = builtin_design_folder(executable_dir, PLATFORM_LINUX, source_root);
            ADD_FAILURE() << label << ": " << folder;
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_EQ(error.path1(), packaged) << label;
        }
    }
}

}  // namespace
}  // namespace lumarest
