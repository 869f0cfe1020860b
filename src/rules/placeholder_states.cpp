/*
 * Builds the fixed overlay states used when there is no game to show, each with version 0 and no
 * players. Only the waiting state is marked as not stale and carries a design.
 */
#include "rules/placeholder_states.h"

namespace lumarest {

json start_placeholder_state() {
    return {{"version", 0}, {"phase", "unknown"}, {"stale", true}, {"players", json::array()}};
}

json session_first_state() {
    return {{"version", 0}, {"stale", true}, {"synthetic", false}, {"phase", "unknown"}, {"players", json::array()}};
}

json waiting_state(const json& design) {
    return {{"gameId", "waiting"},      {"version", 0},       {"phase", "Waiting"},
            {"stale", false},           {"synthetic", false}, {"rolesVisible", false},
            {"players", json::array()}, {"design", design},   {"logoUrl", nullptr}};
}

}  // namespace lumarest
