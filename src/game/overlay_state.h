#pragma once
// The public overlay state: the only game data that reaches the overlay page. Every function here
// is pure; none changes its argument.

#include <string_view>

#include "core/json_text.h"

namespace lumarest {

inline constexpr const char* DEFAULT_ACCENT = "#80edc3";
inline constexpr const char* DEFAULT_CARD_BACKGROUND = "#101b2b";

// Projects a game state record into `design`, `logoUrl`, `nightMode`, `players`, `rolesVisible`,
// `phase` and `presentationRevision`. `origin` is the backend origin without a trailing "/" (may be
// empty). Fails with ValueError for a record that is not an object, a `players` that is not a list,
// a player entry that is not an object or lacks a required field, or a `design` that is not an object.
json overlay_state(const json& record, std::string_view origin);

// The design record of the public state from the backend's design settings (an object).
json overlay_design(const json& settings, std::string_view origin);

// The state itself when `stale` is present and false; otherwise a copy without live detail.
json redact_stale(const json& state);

// A real line-up: a `gameId` that is not empty, zero or false, and a non-empty `players` list.
bool has_roster(const json& state);

// Roles kept on screen from before the link went stale.
bool retained_roles(const json& state);

// The last published state once contact with the backend is lost: roles and `nominatedSeat` kept.
json contact_lost_state(const json& last);
// The last published state once the backend refused the device or answered unusably.
json revoked_state(const json& last);

}  // namespace lumarest
