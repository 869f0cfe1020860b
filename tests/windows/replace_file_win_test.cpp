/*
 * Checks, in an actual folder on disk, that replacing or creating a file leaves exactly the
 * expected names and contents. Each test starts from the emptied folder, plants files with `put`,
 * calls the function under test and compares the whole folder through `listing`, so a stray
 * temporary file fails it just as wrong content does. The tests share one folder path, so they
 * must not run at the same time.
 */
#include "core/replace_file.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using Listing = std::map<std::wstring, std::string>;

fs::path fresh_folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder = fs::path(temp) / L"lumarest-replace-file-тест";
    // A test that ends early by an exception skips its own cleanup, so leftovers are cleared here
    // too.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void put(const fs::path& file, const std::string& content) {
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the caller goes on.
    std::ofstream(file, std::ios::binary) << content;
}

// Each name in `folder` with its content, a folder as "/".
Listing listing(const fs::path& folder) {
    Listing out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            out[entry.path().filename().wstring()] = "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            out[entry.path().filename().wstring()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

TEST(ReplaceFileWin, TouchesNothingBesideTheTarget) {
    const fs::path folder = fresh_folder();
    // Shares its stem with k.json: a replacement that went through k.tmp would destroy this file.
    put(folder / L"k.tmp", "user's");
    put(folder / L"k.json", "old");
    replace_file(folder / L"k.json", "new");
    EXPECT_EQ(listing(folder), (Listing{{L"k.json", "new"}, {L"k.tmp", "user's"}}));

    // A fixed temporary name: a leftover is cleared, then created new.
    put(folder / L"d.tmp", "partial");
    replace_file_through(folder / L"d.jpg", "picture", folder / L"d.tmp");
    EXPECT_EQ(listing(folder), (Listing{{L"d.jpg", "picture"}, {L"k.json", "new"}, {L"k.tmp", "user's"}}));
    fs::remove_all(folder);
}

TEST(ReplaceFileWin, ANewFileIsMadeOnlyUnderAFreeNameAndAFailureLeavesNoTemporaryFile) {
    const fs::path folder = fresh_folder();
    put(folder / L"taken", "first");
    EXPECT_FALSE(create_new_file(folder / L"taken", "second"));
    EXPECT_TRUE(create_new_file(folder / L"free", "second"));
    EXPECT_EQ(listing(folder), (Listing{{L"free", "second"}, {L"taken", "first"}}));

    // Renaming a file over a folder fails after the temporary file was written.
    fs::create_directories(folder / L"target" / L"inner");
    EXPECT_THROW(replace_file(folder / L"target", "bytes"), fs::filesystem_error);
    // A temporary file left by the failed rename would appear here as a fourth name.
    EXPECT_EQ(listing(folder), (Listing{{L"free", "second"}, {L"taken", "first"}, {L"target", "/"}}));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace lumarest
