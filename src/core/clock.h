#pragma once
// Injectable clocks. Deadlines and back-off use the monotonic clock; only dates read from the
// network (Retry-After) use the wall clock.

#include <functional>

namespace lumarest {

// Seconds on a clock that never goes back; its zero has no meaning.
using MonotonicClock = std::function<double()>;
// Seconds since 1970-01-01 00:00:00 UTC.
using WallClock = std::function<double()>;

double monotonic_seconds();
double wall_seconds();

inline MonotonicClock system_monotonic_clock() {
    return monotonic_seconds;
}
inline WallClock system_wall_clock() {
    return wall_seconds;
}

}  // namespace lumarest
