/*
 * Builds the JSON the reader tests feed in, from a single player up to a full game record and the
 * envelope around it, with fixed values so that expected results can be written out by hand.
 */
#pragma once
// Game state records as the club backend sends them, for the graphics session's tests.

#include <string>

#include "core/json_text.h"

namespace lumarest::testing {

// The speaking flag also makes the player nominated, by "Игрок 2", so one argument sets all the
// cues that a stale state must clear.
inline json player(int seat, const char* role, bool speaking = false) {
    return {{"seatNumber", seat},
            {"snapshotPlayerId", "p" + std::to_string(seat)},
            {"displayName", "Игрок " + std::to_string(seat)},
            {"avatarUrl", "/assets/avatars/" + std::to_string(seat) + ".jpg"},
            {"role", role},
            {"isAlive", true},
            {"fouls", 0},
            {"isSpeaking", speaking},
            {"isNominated", speaking},
            {"nominatedBy", speaking ? json::array({"Игрок 2"}) : json::array()},
            {"nominatedSeat", 2}};
}

// A game state record accepted `age_ms` before the server's present time.
inline json game_record(const json& game_id, long long version, long long revision = 0, bool roles_visible = true,
                        long long age_ms = 0) {
    // Age moves serverNowMs forward and leaves acceptedAtMs fixed: 16000 gives 1'700'000'016'000
    // against 1'700'000'000'000. Player 1 is the speaking one.
    return {{"gameId", game_id},
            {"broadcastVersion", version},
            {"presentationRevision", revision},
            {"serverNowMs", 1'700'000'000'000 + age_ms},
            {"acceptedAtMs", 1'700'000'000'000},
            {"phase", "DayDiscussion"},
            {"nightMode", "closed"},
            {"rolesVisible", roles_visible},
            {"design", {{"accent", "#123456"}, {"nightImageUrl", "/assets/broadcast-covers/x.jpg"}}},
            {"players", json::array({player(1, "mafia", true), player(2, "sheriff")})}};
}

// The record is not checked, so tests can wrap broken ones too.
inline json active(const json& record) {
    return {{"status", "active_game"}, {"game", record}};
}

}  // namespace lumarest::testing
