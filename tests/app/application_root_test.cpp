/*
 * Checks how the program picks its storage root and its built-in design folder from a platform
 * name. Each table test passes platform, home, environment or executable folder as arguments, so
 * one machine covers the rules of all the platforms listed. Results are compared as text with
 * forward slashes. One further test calls the argument-free forms and therefore depends on the
 * system it runs on.
 */
#include "app/application_root.h"

#include <map>

#include <gtest/gtest.h>

#include "app/builtin_design.h"
#include "core/paths.h"

namespace lumarest {
namespace {

// The map is captured by value, so the lookup stays usable after the argument is gone. An absent
// name gives nullopt, which differs from a variable set to an empty string.
EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// LOCALAPPDATA wins over the home folder on Windows and also on Linux, while macOS ignores it.
// XDG_DATA_HOME has no effect: with "/xdg" set, the root stays under "/home/x/.local/share". An
// unlisted platform such as "freebsd" gets that same home-based folder.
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
        // Going through the generic form turns native separators into forward slashes, so the
        // literals match.
        EXPECT_EQ(path_to_utf8(std::filesystem::path(root.generic_u8string())), c.root) << c.platform << " " << c.home;
    }
}

TEST(ApplicationRoot, DefaultsToTheRunningProcess) {
    // Holds only when the test itself runs on Linux.
    EXPECT_EQ(running_platform(), PLATFORM_LINUX);
    const auto root = application_root();
    EXPECT_EQ(root.filename(), "GraphicsOnly");
    EXPECT_EQ(root.parent_path().filename(), "Ravelto");
}

TEST(BuiltinDesign, PackagedFolderPerPlatform) {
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
    // With nothing packaged beside "/nowhere/bin", the source tree given as the third argument
    // supplies the folder.
    EXPECT_EQ(builtin_design_folder("/nowhere/bin", PLATFORM_LINUX, "/src").generic_string(),
              "/src/server/public/club/broadcast-renderer");
}

}  // namespace
}  // namespace lumarest
