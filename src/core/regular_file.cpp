#include "core/regular_file.h"

namespace lumarest {

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, CLOSED)), path_(std::move(other.path_)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, CLOSED);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    close();
}

}  // namespace lumarest
