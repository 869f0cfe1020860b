/*
 * Decides whether a status record should call the operator, and with which text. operator_call()
 * drops the results of the operator's own commands, then judges the rest by source: control
 * records go through control_call(), design records count only as card refusals while the cards
 * are on air. Texts are matched whole against the lists below, apart from one prefix test, so a
 * reworded status constant must stay the same constant here.
 */
#include "app/operator_call.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "control/control_session.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

// Lines of automatic mode that report it following, waiting by itself or confirming.
constexpr std::array<std::string_view, 5> AUTO_NOT_FAILURES{
    control_status::WAITING, control_status::RESUMED, control_status::MUTED_BY_PHASE, control_status::UNMUTED_BY_PHASE,
    control_status::REFUSED_IN_AUTO};
constexpr std::array<std::string_view, 2> OBS_LOST{control_status::OBS_LOST_AUTO, control_status::OBS_LOST_MANUAL};
constexpr std::array<std::string_view, 2> NO_FRESH_GAME{control_status::GAME_STALE, control_status::GAME_MISSING};
constexpr std::array<std::string_view, 4> CARDS_REFUSED{cards_refusal::ITEM_GONE, cards_refusal::SOURCE_CHANGED,
                                                        cards_refusal::NOT_CONFIRMED,
                                                        cards_refusal::VISIBILITY_CHANGED};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Gives none for a non-object, a missing key or a non-string value, so malformed records are
// ignored instead of throwing.
std::optional<std::string> text_of(const json& record, const char* key) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> control_call(const StatusRecord& status) {
    const json& record = status.value;
    // A game record ends here either way; its other fields are not examined.
    if (auto game = text_of(record, "gameText")) {
        if (status.cards_shown && among(NO_FRESH_GAME, *game)) return game;
        return std::nullopt;
    }
    auto text = text_of(record, "text");
    if (!text || record.contains("cameras")) return std::nullopt;
    // Calls whatever the state of the cards and of automatic mode, so it is tested before both.
    if (*text == DAMAGED_TEXT) return text;
    // Tested before automatic mode: a lost OBS matters only while the cards are on air, even with
    // "auto" on.
    if (among(OBS_LOST, *text)) return status.cards_shown ? text : std::nullopt;
    const auto automatic = record.find("auto");
    if (automatic != record.end() && automatic->is_boolean() && automatic->get<bool>()) {
        // Still on: a failure that it waits on is shown in its reworded form and nothing else is.
        if (among(AUTO_NOT_FAILURES, *text) || text->starts_with(control_status::AUTO_ON)) return std::nullopt;
        return text;
    }
    // Off now after it was on, and not by the operator: revocation, a value error, a failure.
    if (status.auto_shown) return text;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> operator_call(const StatusRecord& status) {
    if (status.cause == StatusCause::operator_command) return std::nullopt;
    switch (status.source) {
        case StatusRecord::Source::control:
            return control_call(status);
        case StatusRecord::Source::design: {
            auto text = text_of(status.value, "text");
            if (text && status.cards_shown && among(CARDS_REFUSED, *text)) return text;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace lumarest
