#pragma once
// The public overlay states that stand in for a game: before anything is known and between games.
// The states derived from the last published one (contact lost, device revoked) are in
// game/overlay_state.h.

#include "core/json_text.h"

namespace lumarest {

// What the overlay server serves until the first publish: no game, not fresh.
json start_placeholder_state();

// What the graphics session holds before its first publish.
json session_first_state();

// The state while the club has no game running; `design` is the waiting design's public record
// (`overlay_design` of the backend's settings).
json waiting_state(const json& design);

}  // namespace lumarest
