#pragma once
// How long the graphics session waits before its next attempt to reach the backend. It only
// computes delays; nothing here repeats a request.

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.h"

namespace lumarest {

class PollBackoff {
public:
    static constexpr double NORMAL = 0.5;
    static constexpr double MAX_DELAY = 8.0;
    static constexpr double MAX_RETRY_AFTER = 300.0;
    static constexpr int MAX_FAILURES = 6;

    // A uniformly distributed number between the two bounds.
    using Jitter = std::function<double(double, double)>;

    explicit PollBackoff(Jitter jitter = {}, WallClock wall_clock = {});

    // After an attempt that went through: NORMAL, and the count of failures starts again.
    double success();
    // After a failed attempt of any kind; only an HttpStatusError carries a status and headers.
    double failed(const std::exception& error);

    int failures() const { return failures_; }

private:
    Jitter jitter_;
    WallClock wall_clock_;
    int failures_ = 0;
};

// Seconds since the Unix epoch of an HTTP date (IMF-fixdate, RFC 850 or asctime form, also with a
// numeric zone), or none when the text is not one.
std::optional<double> parse_http_date(std::string_view text);

}  // namespace lumarest
