#pragma once
// A value that one thread replaces whole while others read copies of it without a wider lock.

#include <mutex>
#include <utility>

namespace lumarest {

template <class T>
class SharedValue {
public:
    SharedValue() = default;
    explicit SharedValue(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard hold(mutex_);
        return value_;
    }
    // Returns the value replaced, so that its destruction happens outside the lock.
    T exchange(T value) {
        std::lock_guard hold(mutex_);
        return std::exchange(value_, std::move(value));
    }
    void set(T value) { exchange(std::move(value)); }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace lumarest
