#pragma once
// CPU time of this process, for the idle figures of the benchmarks. POSIX only.

#include <sys/resource.h>

namespace lumarest {

// User and system time of the whole process so far, in seconds.
inline double cpu_seconds_of_self() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace lumarest
