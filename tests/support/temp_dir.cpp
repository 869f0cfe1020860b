/*
 * Creates a randomly named folder under the system's temporary directory and deletes it on
 * destruction.
 */
#include "support/temp_dir.h"

#include "core/files.h"

namespace lumarest::testing {

TempDir::TempDir() {
    path_ = std::filesystem::temp_directory_path() / ("lumarest-test-" + random_hex(12));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal needs the owner's rights on the folder, which a test may have taken away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumarest::testing
