/*
 * Checks on Windows that application_root() finds its folder from LOCALAPPDATA or, without it,
 * from a home folder, with Cyrillic names surviving the conversions between UTF-8 and wide text.
 * The variable belongs to the whole process, so each test sets or removes it before asking for the
 * root and does not depend on test order.
 */
#include "app/application_root.h"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/paths.h"

namespace lumarest {
namespace {

TEST(ApplicationRootWindows, CyrillicLocalAppDataFromTheProcessEnvironment) {
    const std::string local = "C:\\Users\\Пользователь Ёжик\\AppData\\Local";
    const std::filesystem::path wide = path_from_utf8(local);
    // This changes the environment Windows holds for the process, not the copy that getenv()
    // reads.
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", wide.c_str()));
    EXPECT_EQ(running_platform(), PLATFORM_WINDOWS);
    EXPECT_EQ(process_environment("LOCALAPPDATA"), local);
    const auto root = application_root();
    EXPECT_EQ(root.wstring(), wide.wstring() + L"\\Ravelto\\GraphicsOnly");
    EXPECT_EQ(path_to_utf8(root), local + "\\Ravelto\\GraphicsOnly");
}

TEST(ApplicationRootWindows, CyrillicRootCanBeCreatedAndUsed) {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const auto base = std::filesystem::path(temp) / path_from_utf8("Локальные данные");
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", base.c_str()));
    const auto root = application_root();
    std::filesystem::create_directories(root);
    EXPECT_TRUE(std::filesystem::is_directory(base / "Ravelto" / "GraphicsOnly"));
    std::filesystem::remove_all(base);
}

TEST(ApplicationRootWindows, WithoutLocalAppDataTheHomeFolderIsUsed) {
    // A null value removes the variable instead of leaving it empty.
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
    EXPECT_FALSE(process_environment("LOCALAPPDATA").has_value());
    const auto root = application_root(std::nullopt, path_from_utf8("C:\\Users\\Юля"));
    EXPECT_EQ(path_to_utf8(root), "C:\\Users\\Юля\\.local\\share\\Ravelto\\GraphicsOnly");
}

}  // namespace
}  // namespace lumarest
