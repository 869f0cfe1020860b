// Game state records from the network through the overlay projection and the policy functions.
// The first byte picks the backend origin; the rest is the record's JSON text.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/utf8.h"
#include "fuzz_check.h"
#include "game/overlay_state.h"

namespace {

using namespace lumarest;

// The first input byte modulo 6 picks the entry, so bytes 0, 6 and 12 all give the first one. They
// vary scheme, port, letter case, userinfo and a missing authority.
constexpr std::array<const char*, 6> ORIGINS = {
    "https://api.club.example", "http://127.0.0.1:8000", "http://Club.example", "", "https://u@h:1/v1", "file:"};

// The exact length is checked first, so the search from index 1 covers six hex digits: "#12ab3F"
// passes, "#12a" does not.
bool is_colour(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 7 && text[0] == '#' &&
           text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// Runs on redacted projections and on redacted raw records, so the roster may be missing, not an
// array, or hold entries that are not objects. Only well-shaped players are checked.
void check_redacted(const json& state) {
    FUZZ_CHECK(is_true(state["connectionLost"]));
    const bool visible = is_true(state["rolesVisible"]);
    if (!state.contains("players") || !state["players"].is_array()) return;
    for (const json& player : state["players"]) {
        if (!player.is_object()) continue;
        // These compare as JSON values, so a null or a 0 in place of false also fails.
        FUZZ_CHECK(player["isSpeaking"] == false && player["isNominated"] == false);
        FUZZ_CHECK(player["nominatedBy"] == json::array() && player["nominatedSeat"].is_null());
        if (!visible) FUZZ_CHECK(player["role"].is_null());
    }
}

// Expected values come from the record itself, so the projection is held against its input and not
// against its own output.
void check_projection(const json& record, const json& state) {
    const bool visible = is_true(member(record, "rolesVisible"));
    FUZZ_CHECK(state["rolesVisible"] == visible);
    FUZZ_CHECK(state["logoUrl"].is_null());
    const json& design = state["design"];
    FUZZ_CHECK(is_colour(design["accent"]) && is_colour(design["cardBackground"]));
    FUZZ_CHECK(design["showRoleIcons"].is_boolean());
    FUZZ_CHECK(codepoint_length(design["title"].get<std::string>()) <= 120);
    // The key is optional, but when present it must hold at least one colour.
    if (design.contains("roleColors")) {
        FUZZ_CHECK(!design["roleColors"].empty());
        for (const auto& [key, value] : design["roleColors"].items()) FUZZ_CHECK(is_colour(value));
    }
    // A record without a roster must project to an empty one; otherwise no player may be dropped
    // or added.
    const std::size_t count = record.contains("players") ? record["players"].size() : 0;
    FUZZ_CHECK(state["players"].size() == count);
    for (const json& player : state["players"]) {
        if (!visible) FUZZ_CHECK(player["role"].is_null());
        const json& seat = player["nominatedSeat"];
        // The type test comes first, so the range 1 to 10 is read only from an integer.
        FUZZ_CHECK(seat.is_null() || (is_integer(seat) && seat.get<long long>() >= 1 && seat.get<long long>() <= 10));
        FUZZ_CHECK(player["nominatedBy"].size() <= 10);
        // The limit counts code points, not bytes: 80 Cyrillic letters take 160 bytes in UTF-8 and
        // still pass.
        for (const json& name : player["nominatedBy"]) FUZZ_CHECK(codepoint_length(name.get<std::string>()) <= 80);
        const json& avatar = player["avatarUrl"];
        if (!avatar.is_null()) {
            const auto& url = avatar.get_ref<const std::string&>();
            FUZZ_CHECK(url.starts_with("https:") || url.starts_with("http:"));
        }
        // The rule runs one way: a player with an exit reason must be out, but one who is out may
        // have no reason.
        FUZZ_CHECK(player["exitReason"].is_null() || player["isAlive"] == false);
    }
    write_json(state, JsonStyle::spaced_raw());
    check_redacted(redact_stale(state));
    // Losing contact keeps roles exactly when they were visible, while revoking access must drop
    // them in either case.
    const json lost = contact_lost_state(state);
    FUZZ_CHECK(is_true(lost["stale"]) && retained_roles(lost) == visible);
    const json revoked = revoked_state(state);
    FUZZ_CHECK(!retained_roles(revoked));
    FUZZ_CHECK(!has_roster(state));  // no gameId in a projection
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no origin byte, and size - 1 below would wrap around.
    if (size == 0) return 0;
    const char* origin = ORIGINS[data[0] % ORIGINS.size()];
    json record;
    try {
        record = parse_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    } catch (const ValueError&) {
        return 0;
    }
    // A failed check aborts instead of throwing, so this catch cannot hide one.
    try {
        check_projection(record, overlay_state(record, origin));
    } catch (const ValueError&) {
        // A malformed record is refused as a whole.
    }
    // The raw record is redacted as well, even when the projection refused it, so redaction also
    // meets malformed rosters.
    if (record.is_object()) {
        const json redacted = redact_stale(record);
        const json* stale = record.contains("stale") ? &record["stale"] : nullptr;
        // Only a present but falsy "stale" leaves the record untouched: {"stale": false} comes
        // back equal, while {} is redacted.
        if (stale && !truthy(*stale))
            FUZZ_CHECK(redacted == record);
        else
            check_redacted(redacted);
        has_roster(record);
        retained_roles(record);
    }
    return 0;
}
