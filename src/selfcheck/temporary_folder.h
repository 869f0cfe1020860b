#pragma once
// A new, empty folder of the self-check's own, removed with everything in it when it goes.

#include <filesystem>

namespace lumarest {

class TemporaryFolder {
public:
    // Creates "lumarest-self-check-{12 hex}" in `parent`; fails with filesystem_error.
    explicit TemporaryFolder(const std::filesystem::path& parent);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lumarest
