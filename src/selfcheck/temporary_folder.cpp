#include "selfcheck/temporary_folder.h"

#include <system_error>

#include "core/files.h"

namespace lumarest {

TemporaryFolder::TemporaryFolder(const std::filesystem::path& parent) {
    for (;;) {
        path_ = parent / ("lumarest-self-check-" + random_hex(12));
        // A name taken by another run is never reused: its files are not ours.
        if (std::filesystem::create_directory(path_)) return;
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace lumarest
