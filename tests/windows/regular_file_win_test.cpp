/*
 * Checks that RegularFile reads back a file's exact bytes and tells two refusals apart: something
 * that exists but is no regular file gives an empty result, while a missing path throws.
 */
#include "core/regular_file.h"

#include <windows.h>

#include <fstream>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

TEST(RegularFileWin, ReadsOnlyARegularFile) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder = std::filesystem::path(temp) / L"lumarest-regular-file-тест";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / L"folder");
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before open().
    std::ofstream(folder / L"файл", std::ios::binary) << "twenty-three bytes here";

    std::optional<RegularFile> file = RegularFile::open(folder / L"файл");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 23u);
    std::string content;
    // Smaller than the 23 bytes, so reading takes several calls, such as 7 + 7 + 7 + 2.
    char chunk[7];
    while (const std::size_t n = file->read(chunk, sizeof chunk)) content.append(chunk, n);
    EXPECT_EQ(content, "twenty-three bytes here");
    file.reset();

    EXPECT_FALSE(RegularFile::open(folder / L"folder"));
    EXPECT_FALSE(RegularFile::open(L"\\\\.\\NUL"));  // a device
    EXPECT_THROW(RegularFile::open(folder / L"missing"), std::filesystem::filesystem_error);
    EXPECT_THROW(RegularFile::open(folder / L"missing" / L"file"), std::filesystem::filesystem_error);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumarest
