/*
 * Turns backend answers into overlay states, keeping the last public state, its version and the
 * refusal flag between them. accept_connection picks a path by the envelope's status: game records
 * go through accept, a waiting answer is built on the spot, and the rest falls to invalidate. A
 * taken answer replaces all three held values together, after its last check, so a rejected one
 * leaves them as they were. The status texts read the held state, so they fit only once it has
 * been updated.
 */
#include "game/connection_reader.h"

#include <cmath>

#include "core/errors.h"
#include "core/json_values.h"
#include "game/overlay_state.h"
#include "rules/control_rules.h"
#include "rules/placeholder_states.h"

namespace lumarest {

namespace {

constexpr const char* STALE_WITH_ROLES = "Данные судьи устарели; роли с сервера сохранены";
constexpr const char* STALE_WITHOUT_ROLES = "Данные судьи устарели; роли пока не открыты";
constexpr const char* WAITING = "Ожидаем следующую игру";
constexpr const char* UNUSABLE = "Данные судьи недоступны. Роли скрыты; звук и камера сохранены.";
constexpr const char* REVOKED = "Доступ отозван. Переподключите игру в кабинете клуба";
constexpr const char* NO_CONNECTION = "Нет связи с сервером Ravelto. ";
constexpr const char* NO_FRESH_DATA = "Нет свежих данных игры. ";
constexpr const char* ROLES_KEPT = "Последние роли сохранены";
constexpr const char* ROLES_HIDDEN = "Роли скрыты";

// Null counts as 0, which still ranks above the initial -1; a value that is neither null nor
// numeric fails the whole record.
double presentation_revision(const json& value) {
    if (value.is_null()) return 0;
    if (auto number = number_of(value)) return *number;
    if (auto integer = integer_of(value)) return double(*integer);
    throw ValueError("game_state_invalid_presentationRevision");
}

}  // namespace

ConnectionReader::ConnectionReader(std::string origin)
    : origin_(std::move(origin)), last_public_(session_first_state()) {}

ConnectionReader::Reading ConnectionReader::accept_connection(const json& envelope, long long rtt_ms) {
    const json& kind = member(envelope, "status");
    const json& game = member(envelope, "game");
    if (kind == "active_game") return accept(game, rtt_ms, true);
    if (kind == "state_unavailable" && game.is_object()) return accept(game, rtt_ms, false);
    if (kind == "waiting_for_game") {
        const json& server_now = member(envelope, "serverNowMs");
        if (!is_number(server_now)) throw ValueError("waiting_answer_without_serverNowMs");
        json design = member(envelope, "waitingDesign");
        if (!truthy(design)) design = json::object();
        json state = waiting_state(overlay_design(design, origin_));
        last_public_ = state;
        // Back to (-1, -1), so the game that follows the wait is not measured against the previous
        // one's version.
        last_version_ = Version{};
        access_revoked_ = false;
        return Reading{
            .kind = Reading::Kind::taken,
            .state = std::move(state),
            .record = {{"connectionStatus", "waiting_for_game"}, {"serverNowMs", server_now}, {"design", design}},
            .rtt_ms = rtt_ms,
            .status = WAITING,
        };
    }
    // Reached by an unknown status and by state_unavailable without a game object. The last
    // version and the refusal flag stay as they are.
    return Reading{.kind = Reading::Kind::unusable,
                   .state = invalidate(false, false).state,
                   .record = json(),
                   .rtt_ms = 0,
                   .status = UNUSABLE};
}

ConnectionReader::Reading ConnectionReader::accept(const json& record, long long rtt_ms, bool controls_available) {
    if (!record.is_object() || !record.contains("gameId")) throw ValueError("game_state_without_gameId");
    const auto broadcast = integer_of(member(record, "broadcastVersion"));
    if (!broadcast) throw ValueError("game_state_without_broadcastVersion");
    const Version version{*broadcast, presentation_revision(member(record, "presentationRevision"))};
    // Only a strictly older version is dropped: after (7, 2) of one game, (7, 1) and (6, 9) are
    // ignored but (7, 2) is taken again, so an unchanged game still renews contact.
    const json& game_id = member(record, "gameId");
    // Compared as values: a number and a text are two games.
    if (member(last_public_, "gameId") == game_id && version < last_version_) return Reading{};
    // Only the cue's freshness is used here; a record that makes no cue is not usable.
    const auto cue = game_cue(record, rtt_ms);
    if (!cue) throw ValueError("game_state_without_cue");

    json state = overlay_state(record, origin_);
    const bool stale = !cue->fresh || !controls_available;
    state["gameId"] = game_id;
    state["version"] = *broadcast;
    state["synthetic"] = false;
    state["stale"] = stale;
    state["connectionLost"] = false;
    state["design"].erase("nightImageUrl");
    state["logoUrl"] = nullptr;
    // redact_stale is given nothing but the state, so `stale` has to be set before this call.
    state = redact_stale(state);

    access_revoked_ = false;
    last_version_ = version;
    last_public_ = state;
    // Fields are initialised in order, so `state` has been moved from by the time the status is
    // chosen; retained_roles must therefore read last_public_. A record with a stale cue is still
    // handed on; only unavailable controls replace it with null.
    return Reading{
        .kind = Reading::Kind::taken,
        .state = std::move(state),
        .record = controls_available ? record : json(),
        .rtt_ms = controls_available ? rtt_ms : 0,
        .status = !stale                         ? GAME_CONNECTED
                  : retained_roles(last_public_) ? STALE_WITH_ROLES
                                                 : STALE_WITHOUT_ROLES,
    };
}

ConnectionReader::Invalidation ConnectionReader::invalidate(bool revoked, bool preserve_roles) {
    // Computed before the flag is raised, so of several refusals in a row only the first reports
    // first_refusal. `revoked` outranks `preserve_roles`: invalidate(true, true) still hides the
    // roles.
    const bool first_refusal = revoked && !access_revoked_;
    if (first_refusal) access_revoked_ = true;
    last_public_ = revoked || !preserve_roles ? revoked_state(last_public_) : contact_lost_state(last_public_);
    return Invalidation{.state = last_public_, .first_refusal = first_refusal};
}

// The refusal flag is kept here; only a taken answer clears it.
void ConnectionReader::start_over(json placeholder) {
    last_version_ = Version{};
    last_public_ = std::move(placeholder);
}

std::string ConnectionReader::failure_text(bool refused, double delay_seconds) const {
    if (refused) return REVOKED;
    // A delay of 2.1 s reads as 3.
    return NO_CONNECTION + roles_text() + "; повтор через " +
           std::to_string(static_cast<long long>(std::ceil(delay_seconds))) + " с";
}

std::string ConnectionReader::contact_lost_text() const {
    return NO_FRESH_DATA + roles_text();
}

std::string ConnectionReader::roles_text() const {
    return retained_roles(last_public_) ? ROLES_KEPT : ROLES_HIDDEN;
}

}  // namespace lumarest
