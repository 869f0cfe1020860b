#pragma once
// What the control session shows of itself, read as one snapshot under its lock, so no two parts of
// it disagree: the mode, the latest cue, the epoch, the worker's pending work and the two records
// of its files.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/json_text.h"
#include "rules/control_rules.h"

namespace lumarest {

struct ControlState {
    using Desired = std::tuple<std::string, std::string, std::string>;  // (game, kind, mode)
    static constexpr double NEVER = -std::numeric_limits<double>::infinity();

    std::optional<Cue> latest;  // of the last offer; none for a record without a cue
    bool automatic = false;
    bool waiting = false;            // automatic mode waits for fresh game data
    bool obs_waiting = false;        // the OBS connection is lost
    long long epoch = 0;             // raised by whatever cancels the work in flight
    std::string mode = "game";       // the night mode of automatic mode: "game", "open" or "closed"
    std::optional<Desired> applied;  // what automatic mode last brought OBS to
    std::optional<std::pair<std::string, bool>> pending_write;  // (key, value) sent, not yet read back
    std::optional<std::string> blocked;                         // the failure automatic mode retries
    double retry_at = 0.0;                                      // monotonic seconds
    double next_mic_set = NEVER;                                // the microphone's next rewrite in automatic mode
    std::size_t pending_commands = 0;
    bool storage_error = false;  // a control file was damaged at start
    json config = json::object();
    std::optional<json> journal;
};

}  // namespace lumarest
