#pragma once
// Which status records need the operator, who may be watching OBS instead of this window: a
// failure that automatic mode waits on, automatic mode ended by the program, and trouble with the
// cards or their game data while the cards are on air. Records that only confirm, and those that
// the operator's own commands post, never call.

#include <optional>
#include <string>

#include "core/json_text.h"

namespace lumarest {

// Who made a status record: the operator's own command (a button, a pick, a main-tab action that
// hands the automation back) or the program on its own (the automation's worker, the game link).
enum class StatusCause { operator_command, program };

// A control session record as the coordinator queue carries it.
struct ControlStatus {
    json record;
    StatusCause cause = StatusCause::program;
};

struct StatusRecord {
    enum class Source {
        control,  // a control session record: {text, auto}, {gameText} or a discovery answer
        design,   // the result of a design action: {text} of its design state
    };
    Source source = Source::control;
    json value;
    StatusCause cause = StatusCause::program;
    bool auto_shown = false;   // the camera tab showed automatic mode before this record
    bool cards_shown = false;  // OBS last confirmed the cards visible
};

// The text that calls the operator, or none when the record needs nobody.
std::optional<std::string> operator_call(const StatusRecord& record);

}  // namespace lumarest
