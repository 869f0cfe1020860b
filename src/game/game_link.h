#pragma once
// What the coordinator holds of the game link: the graphics session of the club backend, or a
// stand-in that works without it (the packaged self-check's).

#include <functional>
#include <optional>

#include "core/event.h"
#include "core/json_text.h"

namespace lumarest {

class GameLink {
public:
    // A game state record, or null when the control session must not act on game data.
    using OnState = std::function<void(const json& record, long long rtt_ms)>;
    using OnRevoke = std::function<void()>;

    virtual ~GameLink() = default;

    // Assigned before `start`.
    virtual void on_state(OnState callback) = 0;
    virtual void on_revoke(OnRevoke callback) = 0;
    virtual void start() = 0;
    // Stops the link's work; bounded.
    virtual void close() = 0;
    // Makes the held state safe and publishes it, roles kept (the coordinator's shutdown).
    virtual void invalidate() = 0;
    // Set by the window thread to ask for a new connection code.
    virtual WakeEvent& re_pair() = 0;
    // Monotonic time at which the latest connection-state request began; none before the first.
    virtual std::optional<double> request_started() const = 0;
};

}  // namespace lumarest
