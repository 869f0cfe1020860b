#pragma once
// The pure rules of the camera and microphone automation: a game state record becomes a Cue, a
// cue is judged fresh or not, its phase is classed into a kind, and the wanted values of the
// managed properties follow from the kind and the night mode. No clock, file or OBS here: every
// moment is passed in.
//
// Snapshot records (observed state) and target records (wanted state) are JSON objects with the
// keys "muted", "volume", "cover", "artwork", "grayscale", "camera", "cards" and "program"; a
// missing key counts as false wherever one is read.

#include <optional>
#include <string>

#include "core/json_text.h"

namespace lumarest {

// Longest time after the last contact with the game during which a fresh cue may be acted on.
inline constexpr double CONTACT_GRACE_SECONDS = 7.0;

inline constexpr const char* WAITING_GAME = "waiting";

struct Cue {
    std::string game;         // text form of the state's gameId, or "waiting" between games
    long long version = 0;    // broadcastVersion; carried, not compared
    std::string phase;        // lower-cased phase, "" when none, "waiting" between games
    std::string mode;         // night mode of the game: "open" or "closed"
    bool fresh = false;       // whether the state was fresh when it arrived
    double valid_for = 15.0;  // seconds after arrival during which the cue stays usable

    bool operator==(const Cue&) const = default;
};

// The cue of a game state record (null or an empty object: none) polled with a round trip of
// `rtt_ms`. A "state_unavailable" record gives none. Fails with ValueError for a record that
// lacks serverNowMs, acceptedAtMs, gameId or broadcastVersion, or carries unusable values there.
std::optional<Cue> game_cue(const json& state, long long rtt_ms);

// Whether the cue may be acted on at `now`, the last contact having been at `contact` (both on the
// monotonic clock, in seconds).
bool cue_available(const std::optional<Cue>& cue, double contact, double now);

// "night", "standby", "roles", "speech" or "unavailable".
std::string cue_kind(const Cue& cue);

// The four managed keys wanted for the cue under night mode `mode` ("open" or "closed").
json auto_target(const Cue& cue, const std::string& mode, bool artwork_available = false);

// The night's seven keys: the managed four plus volume, camera and cards from the baseline.
// Fails with ValueError when the baseline carries no volume.
json night_target(const std::string& mode, const json& baseline, bool artwork_available = false);

// The baseline with "muted" set by the cue's kind (speech: false; roles, standby: true).
json day_target(const Cue& cue, const json& baseline);

// Equal observed states: the booleans and the program scene match, volumes within 0.001.
// Fails with ValueError when either record carries no numeric volume.
bool same_observed(const json& a, const json& b);

}  // namespace lumarest
