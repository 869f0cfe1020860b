/*
 * Reads the steady and the system clock as fractional seconds, so that callers can work with plain
 * doubles.
 */
#include "core/clock.h"

#include <chrono>

namespace lumarest {

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace lumarest
