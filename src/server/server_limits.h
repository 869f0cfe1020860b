#pragma once
// The bounds that keep a misbehaving local client of the overlay server from holding its memory or
// its connections.

#include <cstddef>

#include "core/clock.h"

namespace lumarest {

// Time from a connection's accept to the end of its request head. The page sends its whole head at
// once and gives up on a request after 2 s itself, so a slower head is never the page's.
inline constexpr double HEAD_SECONDS = 2.0;
// How long a connection just started is safe from making room for a newer one: its head may be on
// the way, and clients that took each other's places at once would all be dropped.
inline constexpr double HEAD_GRACE_SECONDS = 0.02;

struct ServerLimits {
    std::size_t max_head = 8192;         // request line and headers, blank line included
    double head_seconds = HEAD_SECONDS;  // from the accept to the whole head, however it trickles
    double idle_seconds = 5.0;           // between steps of the reply, and for a body read away after it
    double max_lifetime_seconds = 60.0;  // a connection never lasts longer, however it trickles
    // Served at once. When all are taken, a new connection takes the place of the oldest one that
    // has not sent its whole head within a short grace, or else of one that only has its body read
    // away; until a place is free, as many more wait unread, the rest in the system's listen queue.
    std::size_t max_connections = 128;
    MonotonicClock clock = system_monotonic_clock();  // what the time limits are measured on
};

}  // namespace lumarest
