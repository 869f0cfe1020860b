/*
 * Turns a polled game state into a Cue and derives from it the wanted microphone, cover and
 * picture settings. game_cue validates the record and fixes its freshness and remaining seconds on
 * arrival; cue_available later weighs those against the moments the caller passes in. cue_kind
 * classes the phase, and auto_target and day_target build their records from that kind, while
 * night_target needs only a mode and a baseline. The functions keep no changing state between
 * calls.
 */
#include "rules/control_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <QString>

#include "core/errors.h"
#include "core/json_values.h"

namespace lumarest {

namespace {

constexpr double FRESH_BUDGET_MS = 15000.0;
// acceptedAtMs may lie up to this far after serverNowMs before the state stops counting as fresh.
constexpr double CLOCK_SKEW_MS = 1000.0;
constexpr long long MAX_RTT_MS = 3000;
constexpr double MAX_VALID_FOR = 15.0;
constexpr double VOLUME_TOLERANCE = 0.001;

// Goes through QString so that letters outside ASCII are lowered too.
std::string lower_case(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toLower().toStdString();
}

double milliseconds_of(const json& state, const char* key) {
    const json& value = member(state, key);
    const auto number = number_of(value);
    if (!number) throw ValueError(std::string("game_state_without_") + key);
    return *number;
}

// The result refers either into `record` or to the static value, so `record` must outlive it.
const json& flag_or_false(const json& record, const std::string& key) {
    static const json false_value = false;
    auto it = record.find(key);
    return it == record.end() ? false_value : *it;
}

double volume_of(const json& record) {
    const json& volume = member(record, "volume");
    const auto number = number_of(volume);
    if (!number) throw ValueError("snapshot_without_volume");
    return *number;
}

}  // namespace

std::optional<Cue> game_cue(const json& state, long long rtt_ms) {
    if (!truthy(state)) return std::nullopt;
    if (!state.is_object()) throw ValueError("game_state_not_object");
    const json& status = member(state, "connectionStatus");
    // This cue returns before any timestamp is read, so its freshness rests on the round trip
    // alone.
    if (status == "waiting_for_game")
        return Cue{WAITING_GAME, 0, "waiting", "closed", rtt_ms <= MAX_RTT_MS, CONTACT_GRACE_SECONDS};
    if (status == "state_unavailable") return std::nullopt;

    // Both moments come from the record, so this computer's clock plays no part in the age.
    const double age = milliseconds_of(state, "serverNowMs") - milliseconds_of(state, "acceptedAtMs");
    const json& game_id = member(state, "gameId");
    if (!(game_id.is_string() || is_number(game_id) || game_id.is_boolean()))
        throw ValueError("game_state_without_gameId");
    const auto version = integer_of(member(state, "broadcastVersion"));
    if (!version) throw ValueError("game_state_without_broadcastVersion");
    const json& phase = member(state, "phase");

    // The round trip is added in full to the age, and a negative one counts as zero.
    const double spent = age + double(std::max<long long>(0, rtt_ms));
    Cue cue;
    cue.game = text_form(game_id);
    cue.version = *version;
    cue.phase = phase.is_null() ? std::string() : lower_case(text_form(phase));
    cue.mode = member(state, "nightMode") == "open" ? "open" : "closed";
    cue.fresh = -CLOCK_SKEW_MS <= age && spent <= FRESH_BUDGET_MS && rtt_ms <= MAX_RTT_MS;
    // An age of 4000 with a round trip of 500 spends 4500 and leaves 10.5 seconds. An age of -1000
    // with no round trip would give 16, which the cap cuts to 15; an overspent budget gives 0.
    cue.valid_for = std::max(0.0, std::min(MAX_VALID_FOR, (FRESH_BUDGET_MS - spent) / 1000.0));
    return cue;
}

bool cue_available(const std::optional<Cue>& cue, double contact, double now) {
    if (!cue || !cue->fresh) return false;
    const double elapsed = now - contact;
    // The shorter limit wins: with 10.5 seconds left the 7-second grace decides, with 3 left a cue
    // is refused 4 seconds after contact. A `now` before `contact` is refused as well.
    return 0.0 <= elapsed && elapsed <= std::min(CONTACT_GRACE_SECONDS, cue->valid_for);
}

std::string cue_kind(const Cue& cue) {
    struct Entry {
        std::string_view phase;
        const char* kind;
    };
    // Keys must be lower case, because game_cue lowers the phase before it is compared here. A
    // phase not listed, the empty one included, becomes "unavailable".
    static constexpr std::array<Entry, 11> table = {{
        {"night", "night"},
        {"agreement", "night"},
        {"freeseating", "night"},
        {"mafiatalk", "night"},
        {"waiting", "standby"},
        {"setup", "standby"},
        {"result", "standby"},
        {"roleassignment", "roles"},
        {"daydiscussion", "speech"},
        {"voting", "speech"},
        {"protocolphase", "speech"},
    }};
    for (const auto& entry : table)
        if (entry.phase == cue.phase) return entry.kind;
    return "unavailable";
}

json auto_target(const Cue& cue, const std::string& mode, bool artwork_available) {
    const std::string kind = cue_kind(cue);
    const bool covered = kind == "standby" || (kind == "night" && mode == "closed");
    json target = json::object();
    // Anything but speech mutes, so an "unavailable" phase gives a muted target with no cover and
    // no grayscale.
    target["muted"] = kind != "speech";
    target["cover"] = covered;
    target["artwork"] = covered && artwork_available;
    target["grayscale"] = (kind == "night" || kind == "roles") && mode == "open";
    return target;
}

json night_target(const std::string& mode, const json& baseline, bool artwork_available) {
    json target = json::object();
    target["muted"] = true;
    target["volume"] = volume_of(baseline);
    target["cover"] = mode == "closed";
    target["artwork"] = mode == "closed" && artwork_available;
    target["grayscale"] = mode == "open";
    target["camera"] = flag_or_false(baseline, "camera");
    target["cards"] = flag_or_false(baseline, "cards");
    return target;
}

json day_target(const Cue& cue, const json& baseline) {
    // For "night" and "unavailable" the baseline's own "muted" stays as it was.
    json target = baseline;
    const std::string kind = cue_kind(cue);
    if (kind == "speech") target["muted"] = false;
    if (kind == "roles" || kind == "standby") target["muted"] = true;
    return target;
}

bool same_observed(const json& a, const json& b) {
    if (std::fabs(volume_of(a) - volume_of(b)) >= VOLUME_TOLERANCE) return false;
    for (const char* key : {"muted", "cover", "artwork", "grayscale", "camera", "cards", "program"})
        if (flag_or_false(a, key) != flag_or_false(b, key)) return false;
    return true;
}

}  // namespace lumarest
