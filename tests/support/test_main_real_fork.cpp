// Linked into the test programs of the ThreadSanitizer build only. Qt starts a QProcess with a
// vfork-like clone (CLONE_VM | CLONE_VFORK, the child on the parent's memory and thread state) when
// the kernel has process descriptors; ThreadSanitizer cannot follow that, and after the first
// process the parent's locks no longer order anything for it, so every later lock looks like a race.
// Answering Qt's probe for process descriptors (waitid on P_PIDFD) with EINVAL makes it start
// processes with a plain fork(), which ThreadSanitizer follows.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <sys/syscall.h>

namespace {
constexpr long WAIT_FOR_PIDFD = 3;  // waitid's P_PIDFD
}

extern "C" long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments) argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_waitid && arguments[0] == WAIT_FOR_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    using Syscall = long (*)(long, ...);
    static const auto real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}
