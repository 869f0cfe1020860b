/*
 * Checks, row by row, when operator_call turns a status record into a call for the operator and
 * when it stays silent. Each row holds a record, who caused it and what was shown before it
 * arrived; two small helpers build the common record shapes. One loop passes every row to
 * operator_call separately, then compares the outcome with the row's last column and a returned
 * text with the record's own. Nothing is carried from one row to the next, so the order of rows
 * has no effect.
 */
#include "app/operator_call.h"

#include <gtest/gtest.h>

#include "control/control_session.h"
#include "obs/obs_adapter.h"

namespace lumarest {
namespace {

using Source = StatusRecord::Source;
constexpr StatusCause PROGRAM = StatusCause::program;
constexpr StatusCause OPERATOR = StatusCause::operator_command;

// "auto" is the mode the record itself reports, which may differ from the mode shown before it: a
// revoked game arrives with false while auto_shown is still true.
json line(const std::string& text, bool automatic) {
    return json{{"text", text}, {"auto", automatic}};
}

// The double braces matter: the inner pair makes a key and its value, so the result is an object.
// With a single pair the library would build an array of two strings, and the "gameText" lookup in
// the loop would have no key to find.
json game(const std::string& text) {
    return json{{"gameText", text}};
}

// The rows fill these fields by position, and the last three are all bool. Swapping two of them
// here still compiles but silently changes what every row means.
struct CallCase {
    const char* what;
    Source source;
    json value;
    // The same refusal text with the same flags calls under PROGRAM and stays silent under
    // OPERATOR. Every OPERATOR row expects no call.
    StatusCause cause;
    // The mode before the record. REVOKED with "auto" false and the cards hidden calls when this
    // is true, since automatic mode has just ended, and not when it is false.
    bool auto_shown;
    // Decides the rows for a lost OBS: OBS_LOST_AUTO calls with true and is silent with false, all
    // else being equal. Failures of automatic mode do not depend on it; BLOCKED calls with the
    // cards hidden.
    bool cards_shown;
    bool calls;
};

// These four are spelled out here, unlike the texts taken from control_status, so rewording them
// in the program does not reach these rows by itself.
const std::string BLOCKED = "Заставка не принадлежит программе. Авто ожидает проверки источников";
const std::string OTHER_SCENE = "В эфире другая сцена. Выберите подготовленный стол в OBS; Авто ожидает";
const std::string REVOKED = "Доступ к игре отозван. Переподключите игру в кабинете клуба";
const std::string VALUE_ERROR = "Выберите существующие камеру и микрофон";

TEST(OperatorCall, RecordsAndWhoCausedThem) {
    // The added sentence makes the record longer than the AUTO_ON constant, so an exact comparison
    // with that constant would not match it.
    const std::string auto_on = std::string(control_status::AUTO_ON) + " Заставка клуба готова.";
    const CallCase cases[] = {
        // A failure that automatic mode waits on, in its reworded form.
        {"blocked in auto", Source::control, line(BLOCKED, true), PROGRAM, true, false, true},
        {"another scene on air", Source::control, line(OTHER_SCENE, true), PROGRAM, true, true, true},
        // Automatic mode says it follows, waits by itself or confirms.
        {"auto on", Source::control, line(auto_on, true), PROGRAM, false, false, false},
        {"phase applied", Source::control, line(control_status::MUTED_BY_PHASE, true), PROGRAM, true, true, false},
        {"phase applied, unmuted", Source::control, line(control_status::UNMUTED_BY_PHASE, true), PROGRAM, true, false,
         false},
        {"resumed", Source::control, line(control_status::RESUMED, true), PROGRAM, true, true, false},
        {"waits for the game", Source::control, line(control_status::WAITING, true), PROGRAM, true, true, false},
        {"manual button refused in auto", Source::control, line(control_status::REFUSED_IN_AUTO, true), OPERATOR, true,
         true, false},
        // Automatic mode ended by the program.
        {"revoked in auto", Source::control, line(REVOKED, false), PROGRAM, true, false, true},
        {"value error in auto", Source::control, line(VALUE_ERROR, false), PROGRAM, true, false, true},
        {"unexpected failure in auto", Source::control, line(control_status::UNEXPECTED, false), PROGRAM, true, false,
         true},
        {"damaged control file", Source::control, line(DAMAGED_TEXT, false), PROGRAM, false, false, true},
        // Nothing on air to end: a failure answers the operator's command in manual mode.
        {"value error in manual", Source::control, line(VALUE_ERROR, false), PROGRAM, false, true, false},
        {"revoked in manual", Source::control, line(REVOKED, false), PROGRAM, false, false, false},
        {"prepared", Source::control, line("Управление подготовлено. Режим Ручной; эфир сохранён", false), PROGRAM,
         false, true, false},
        {"discovery", Source::control,
         json{{"text", "Выберите камеру и микрофон. Эфир не изменён"},
              {"cameras", json::array()},
              {"microphones", json::array()},
              {"auto", false}},
         PROGRAM, true, true, false},
        // The operator's own commands end automatic mode.
        {"Ручной", Source::control, line(MANUAL_TEXT, false), OPERATOR, true, true, false},
        {"scene picked", Source::control, line("Сцена выбрана оператором. Ручной режим", false), OPERATOR, true, true,
         false},
        {"reconnect", Source::control, line("Переподключение OBS. После проверки включите Авто отдельно", false),
         OPERATOR, true, true, false},
        {"quit", Source::control, line(CLOSED_TEXT, false), OPERATOR, true, true, false},
        // OBS lost: only while the cards are on air.
        {"OBS lost in auto, cards shown", Source::control, line(control_status::OBS_LOST_AUTO, true), PROGRAM, true,
         true, true},
        {"OBS lost in manual, cards shown", Source::control, line(control_status::OBS_LOST_MANUAL, false), PROGRAM,
         false, true, true},
        {"OBS lost in auto, cards hidden", Source::control, line(control_status::OBS_LOST_AUTO, true), PROGRAM, true,
         false, false},
        {"OBS lost in manual, cards hidden", Source::control, line(control_status::OBS_LOST_MANUAL, false), PROGRAM,
         false, false, false},
        {"OBS back", Source::control, line("Связь с OBS восстановлена. Ручной режим сохранён", false), PROGRAM, false,
         true, false},
        // Game data without fresh records: only while the cards are on air.
        {"stale, cards shown", Source::control, game(control_status::GAME_STALE), PROGRAM, false, true, true},
        {"no data, cards shown", Source::control, game(control_status::GAME_MISSING), PROGRAM, true, true, true},
        {"stale, cards hidden", Source::control, game(control_status::GAME_STALE), PROGRAM, true, false, false},
        {"fresh, cards shown", Source::control, game(control_status::GAME_FRESH), PROGRAM, true, true, false},
        // The cards source refused the automatic design update.
        {"cards changed, shown", Source::design, json{{"text", cards_refusal::SOURCE_CHANGED}}, PROGRAM, false, true,
         true},
        {"cards item gone, shown", Source::design, json{{"text", cards_refusal::ITEM_GONE}}, PROGRAM, false, true,
         true},
        {"cards visibility changed, shown", Source::design, json{{"text", cards_refusal::VISIBILITY_CHANGED}}, PROGRAM,
         false, true, true},
        {"repointing not confirmed, shown", Source::design, json{{"text", cards_refusal::NOT_CONFIRMED}}, PROGRAM,
         false, true, true},
        {"cards changed, hidden", Source::design, json{{"text", cards_refusal::SOURCE_CHANGED}}, PROGRAM, false, false,
         false},
        {"cards changed, operator's apply", Source::design, json{{"text", cards_refusal::SOURCE_CHANGED}}, OPERATOR,
         false, true, false},
        {"update deferred", Source::design, json{{"text", "Автообновление отложено; рабочее оформление сохранено"}},
         PROGRAM, false, true, false},
    };
    for (const CallCase& c : cases) {
        const auto text = operator_call({.source = c.source,
                                         .value = c.value,
                                         .cause = c.cause,
                                         .auto_shown = c.auto_shown,
                                         .cards_shown = c.cards_shown});
        // A failed check here does not stop the loop, so one run reports every wrong row by its
        // name.
        EXPECT_EQ(text.has_value(), c.calls) << c.what;
        // Needed because the check above lets the loop go on: a row that wrongly got no text must
        // not be dereferenced.
        if (text) {
            const json& value = c.value;
            // The key is tested first because reading a missing key from a const json is
            // undefined. A game row is compared with its "gameText", the others with "text".
            EXPECT_EQ(*text, value.contains("gameText") ? value["gameText"] : value["text"]) << c.what;
        }
    }
}

}  // namespace
}  // namespace lumarest
