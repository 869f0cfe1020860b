#pragma once
// The single-instance lock: an exclusive lock bound to the open "instance.lock" file, so a second
// handle conflicts even inside the same process. Qt-free: also built into the Windows test program.

#include <filesystem>

namespace lumarest {

inline constexpr const char* INSTANCE_LOCK_FILE = "instance.lock";
inline constexpr const char* ALREADY_RUNNING_TEXT = "Плашки уже запущены. Откройте окно программы";

// The open, locked file. Closing it (or destroying it) releases the lock.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { close(); }
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool is_open() const { return handle_ != INVALID; }
    void close();

private:
    friend InstanceLock acquire_instance(const std::filesystem::path& root);
#ifdef _WIN32
    using Handle = void*;
    static inline Handle const INVALID = reinterpret_cast<Handle>(static_cast<long long>(-1));
#else
    using Handle = int;
    static constexpr Handle INVALID = -1;
#endif
    explicit InstanceLock(Handle handle) : handle_(handle) {}
    Handle handle_ = INVALID;
};

// Appends "0" to `root`/instance.lock (creating it) and locks it without waiting. Fails with
// RuntimeError(ALREADY_RUNNING_TEXT) when the lock is held elsewhere; a failure to open or write
// the file propagates as std::filesystem::filesystem_error.
InstanceLock acquire_instance(const std::filesystem::path& root);

}  // namespace lumarest
