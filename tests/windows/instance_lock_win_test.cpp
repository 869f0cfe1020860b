/*
 * Checks that a folder can be locked by one InstanceLock at a time: a second attempt in the same
 * process throws until the first lock is closed, and a folder that does not exist is an error.
 * Each test works in a newly emptied temporary folder and removes it at the end.
 */
#include "app/instance_lock.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/paths.h"

namespace lumarest {
namespace {

std::filesystem::path fresh_folder(const char* name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto folder = std::filesystem::path(temp) / path_from_utf8(name);
    // A run that broke off may have left a lock file here; a missing folder is no error.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string content(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstanceLockWindows, SecondHandleIsRefusedUntilTheFirstCloses) {
    const auto root = fresh_folder("Плашки-замок");
    InstanceLock first = acquire_instance(root);
    try {
        acquire_instance(root);
        ADD_FAILURE() << "a second lock was granted";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), ALREADY_RUNNING_TEXT);
    }
    first.close();
    InstanceLock again = acquire_instance(root);
    EXPECT_TRUE(again.is_open());
    again.close();
    // Read after close(); the lock file stays in the folder once the lock is gone.
    EXPECT_EQ(content(root / INSTANCE_LOCK_FILE), "000");
    std::filesystem::remove_all(root);
}

TEST(InstanceLockWindows, MissingFolderIsAFileSystemError) {
    const auto root = fresh_folder("замок-нет");
    EXPECT_THROW(acquire_instance(root / "missing"), std::filesystem::filesystem_error);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lumarest
