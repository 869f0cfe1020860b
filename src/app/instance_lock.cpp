/*
 * Moving transfers the handle and leaves the source INVALID, so one object at a time closes the
 * lock file.
 */
#include "app/instance_lock.h"

namespace lumarest {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = INVALID;
    }
    return *this;
}

}  // namespace lumarest
