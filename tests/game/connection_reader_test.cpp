/*
 * Checks how ConnectionReader turns the backend's answers into a public state, a status text and,
 * for some answers, a raw record to hand on. Records go in bare through accept or wrapped in an
 * envelope through accept_connection, and the returned state is compared with last_public, which
 * the reader holds between calls. Since invalidate and start_over change that held state, order
 * matters: tests about hiding or keeping roles first have a live record accepted. Loops over a
 * Case table build a new reader per row, so no version, refusal or state carries over.
 */
#include "game/connection_reader.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "game/game_records.h"
#include "rules/placeholder_states.h"

namespace lumarest {
namespace {

using testing::active;
using testing::game_record;
using Kind = ConnectionReader::Reading::Kind;

// Root-relative paths in a record, such as /assets/avatars/1.jpg, come out in the public state
// with this put in front.
constexpr const char* ORIGIN = "https://club.example";
// One text serves all the unusable rows below, so the status does not tell which check turned an
// answer down.
constexpr const char* UNUSABLE = "Данные судьи недоступны. Роли скрыты; звук и камера сохранены.";

TEST(ConnectionReader, AcceptedStateAndWhatIsHandedOn) {
    ConnectionReader reader(ORIGIN);
    const auto reading = reader.accept_connection(active(game_record(5, 3, 1)), 42);
    ASSERT_EQ(reading.kind, Kind::taken);
    const json& state = reading.state;
    EXPECT_EQ(state["gameId"], 5);
    EXPECT_EQ(state["version"], 3);
    EXPECT_EQ(state["stale"], false);
    EXPECT_EQ(state["connectionLost"], false);
    EXPECT_EQ(state["synthetic"], false);
    // The record has no logoUrl, yet the public state carries the key with a null value.
    EXPECT_TRUE(state["logoUrl"].is_null());
    // The record's design does hold nightImageUrl, as /assets/broadcast-covers/x.jpg, and the
    // reader drops it. WaitingAnswer has a longer path under the same folder that is kept.
    EXPECT_FALSE(state["design"].contains("nightImageUrl"));
    EXPECT_EQ(state["players"][0]["role"], "mafia");
    EXPECT_EQ(state["players"][0]["isSpeaking"], true);
    EXPECT_EQ(state["players"][0]["avatarUrl"], std::string(ORIGIN) + "/assets/avatars/1.jpg");
    EXPECT_EQ(state, reader.last_public());
    // The record is handed on just as it came, with its relative avatar paths and the dropped
    // night image; the rewriting touches the public state alone.
    EXPECT_EQ(reading.record, game_record(5, 3, 1));
    EXPECT_EQ(reading.rtt_ms, 42);
    EXPECT_EQ(reading.status, "Игра подключена");
}

TEST(ConnectionReader, OlderVersionsOfOneGameAreIgnored) {
    ConnectionReader reader(ORIGIN);
    const auto taken = [&](const json& record) { return reader.accept(record, 10).kind == Kind::taken; };
    EXPECT_TRUE(taken(game_record(5, 5, 2)));
    // This must be a copy: the loop below compares the reader's state with what it was at this
    // point.
    const json held = reader.last_public();

    // The version is compared first and the revision second. Against the held (5, 2), (5, 1) loses
    // on revision, and (4, 9) loses on version although its revision is higher.
    for (const json& older : {game_record(5, 5, 1), game_record(5, 4, 9)}) {
        SCOPED_TRACE(older.dump());
        const auto reading = reader.accept(older, 10);
        EXPECT_EQ(reading.kind, Kind::ignored);
        EXPECT_TRUE(reading.state.is_null());
        EXPECT_TRUE(reading.record.is_null());
        EXPECT_EQ(reading.status, "");
        EXPECT_EQ(reader.last_public(), held);
    }

    EXPECT_TRUE(taken(game_record(5, 5, 2))) << "an equal version is taken again";
    EXPECT_TRUE(taken(game_record("5", 1, 0))) << "a text gameId is another game";
    EXPECT_TRUE(taken(game_record(6, 1, 0)));
    EXPECT_EQ(reader.last_public()["gameId"], 6);

    // Going up to version 9 gives the next step its meaning: without the wait in between, version
    // 1 of the same game would be ignored as older.
    EXPECT_TRUE(taken(game_record(6, 9, 0)));
    EXPECT_EQ(reader.accept_connection({{"status", "waiting_for_game"}, {"serverNowMs", 1}}, 10).kind, Kind::taken);
    EXPECT_TRUE(taken(game_record(6, 1, 0))) << "after a wait any version is taken";

    EXPECT_TRUE(taken(game_record(6, 9, 0)));
    reader.start_over(start_placeholder_state());
    EXPECT_EQ(reader.last_public(), start_placeholder_state());
    EXPECT_TRUE(taken(game_record(6, 1, 0))) << "after a re-pair any version is taken";
}

// What each answer makes of a live state with roles shown.
TEST(ConnectionReader, StaleAndUnavailableAnswers) {
    struct Case {
        const char* name;
        json envelope;
        Kind kind;
        std::string status;
        // True where the new record itself becomes the stale state, false where the answer is
        // unusable and the state already held is made safe instead.
        bool connection_lost;
        json first_role;
        bool handed_on;  // the control session gets the record (else null)
    };
    // A state_unavailable answer with a game record is still taken, but marked stale and not
    // handed on. The old acceptance row is an ordinary active_game answer that is stale by age
    // alone, 16000 ms between acceptedAtMs and serverNowMs, and its record is handed on.
    const Case cases[] = {
        {"unavailable, roles shown",
         {{"status", "state_unavailable"}, {"game", game_record(5, 2)}},
         Kind::taken,
         "Данные судьи устарели; роли с сервера сохранены",
         true,
         "mafia",
         false},
        {"unavailable, roles hidden",
         {{"status", "state_unavailable"}, {"game", game_record(5, 2, 0, false)}},
         Kind::taken,
         "Данные судьи устарели; роли пока не открыты",
         true,
         nullptr,
         false},
        {"old acceptance", active(game_record(5, 2, 0, true, 16000)), Kind::taken,
         "Данные судьи устарели; роли с сервера сохранены", true, "mafia", true},
        {"unavailable without game",
         {{"status", "state_unavailable"}},
         Kind::unusable,
         UNUSABLE,
         false,
         nullptr,
         false},
        {"unavailable with a text game",
         {{"status", "state_unavailable"}, {"game", "x"}},
         Kind::unusable,
         UNUSABLE,
         false,
         nullptr,
         false},
        {"unknown status",
         {{"status", "maintenance"}, {"game", game_record(5, 2)}},
         Kind::unusable,
         UNUSABLE,
         false,
         nullptr,
         false},
        {"not an object", json::array({1}), Kind::unusable, UNUSABLE, false, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionReader reader(ORIGIN);
        // Version 1 with roles shown gives the unusable rows a live state to hide. The taken rows
        // bring version 2 and replace it.
        ASSERT_EQ(reader.accept(game_record(5, 1), 0).kind, Kind::taken);
        const auto reading = reader.accept_connection(c.envelope, 25);
        EXPECT_EQ(reading.kind, c.kind);
        EXPECT_EQ(reading.status, c.status);
        const json& state = reading.state;
        EXPECT_EQ(state, reader.last_public());
        EXPECT_EQ(state["stale"], true);
        EXPECT_EQ(state["connectionLost"], c.connection_lost);
        EXPECT_EQ(state["players"][0]["role"], c.first_role);
        // Player 1 is speaking and nominated in the records used here, so these two checks show
        // that a stale state has such live cues cleared even when the roles stay.
        EXPECT_EQ(state["players"][0]["isSpeaking"], false);
        EXPECT_EQ(state["players"][0]["nominatedBy"], json::array());
        EXPECT_EQ(reading.record.is_null(), !c.handed_on);
        // The round trip time travels with the record: 25 when it is handed on, 0 when it is
        // withheld.
        EXPECT_EQ(reading.rtt_ms, c.handed_on ? 25 : 0);
        EXPECT_FALSE(reader.access_revoked());
    }
}

TEST(ConnectionReader, WaitingAnswer) {
    const std::string cover =
        "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + std::string(64, 'a') + ".jpg";
    struct Case {
        json waiting_design;
        json expected_design;
    };
    // A null waiting_design means the key is left out of the envelope; that gives the same empty
    // design as sending an empty object.
    const Case cases[] = {
        {{{"title", "Пауза"}, {"standbyImageUrl", cover}, {"nightImageUrl", cover}},
         {{"title", "Пауза"}, {"standbyImageUrl", cover}, {"nightImageUrl", cover}}},
        {nullptr, json::object()},
        {json::object(), json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiting_design.dump());
        ConnectionReader reader(ORIGIN);
        ASSERT_EQ(reader.accept(game_record(5, 1), 0).kind, Kind::taken);
        // The refusal is set first so that the check after the answer can show that a wait, like a
        // game, clears it.
        ASSERT_TRUE(reader.invalidate(true, true).first_refusal);
        ASSERT_TRUE(reader.access_revoked());
        json envelope = {{"status", "waiting_for_game"}, {"serverNowMs", 1'700'000'000'123}};
        if (!c.waiting_design.is_null()) envelope["waitingDesign"] = c.waiting_design;
        const auto reading = reader.accept_connection(envelope, 7);
        EXPECT_EQ(reading.kind, Kind::taken);
        EXPECT_FALSE(reader.access_revoked());
        const json& state = reading.state;
        EXPECT_EQ(state, reader.last_public());
        EXPECT_EQ(state["gameId"], "waiting");
        EXPECT_EQ(state["phase"], "Waiting");
        EXPECT_EQ(state["stale"], false);
        EXPECT_EQ(state["players"], json::array());
        // A waiting state lacks this key altogether, so test for it with contains; reading a
        // missing key from a const json with [] is undefined.
        EXPECT_FALSE(state.contains("connectionLost"));
        EXPECT_EQ(state["design"]["title"], c.expected_design.value("title", ""));
        if (c.expected_design.contains("nightImageUrl")) {
            EXPECT_EQ(state["design"]["standbyImageUrl"], ORIGIN + cover);
            EXPECT_EQ(state["design"]["nightImageUrl"], ORIGIN + cover);
        }
        // The record is put together from the answer: the status becomes connectionStatus,
        // serverNowMs is carried over, and the design keeps its relative paths, unlike the public
        // state above.
        const json record = {{"connectionStatus", "waiting_for_game"},
                             {"serverNowMs", 1'700'000'000'123},
                             {"design", c.expected_design}};
        EXPECT_EQ(reading.record, record);
        EXPECT_EQ(reading.rtt_ms, 7);
        EXPECT_EQ(reading.status, "Ожидаем следующую игру");
    }
}

// An answer that fails leaves the held state and the last version as they were.
TEST(ConnectionReader, UnreadableAnswersFailAndChangeNothing) {
    // The broken records built from version 9 are newer than the accepted version 1, so they reach
    // the failure instead of being passed over as older.
    json without_version = game_record(5, 9);
    without_version.erase("broadcastVersion");
    json text_revision = game_record(5, 9);
    text_revision["presentationRevision"] = "second";
    json without_cue = game_record(5, 9);
    // The status is changed inside the record while the envelope still says active_game; this must
    // throw, not be read as an unavailable answer.
    without_cue["connectionStatus"] = "state_unavailable";
    json players_not_a_list = game_record(5, 9);
    players_not_a_list["players"] = "ten";
    struct Case {
        const char* name;
        json envelope;
    };
    // These throw, whereas an unknown status or an answer that is no object gives an unusable
    // reading and hides the roles. A game of "x" falls on either side: it throws under active_game
    // and is unusable under state_unavailable.
    const Case cases[] = {
        {"waiting without serverNowMs", {{"status", "waiting_for_game"}}},
        {"game without gameId", active(json{{"broadcastVersion", 9}})},
        {"game that is not an object", active("x")},
        {"no broadcastVersion", active(without_version)},
        {"text presentationRevision", active(text_revision)},
        {"no cue", active(without_cue)},
        {"players not a list", active(players_not_a_list)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionReader reader(ORIGIN);
        ASSERT_EQ(reader.accept(game_record(5, 1), 0).kind, Kind::taken);
        ASSERT_EQ(reader.invalidate(true, true).first_refusal, true);
        const json held = reader.last_public();
        EXPECT_THROW(reader.accept_connection(c.envelope, 0), ValueError);
        EXPECT_EQ(reader.last_public(), held);
        EXPECT_TRUE(reader.access_revoked());
        // Version 2 would be ignored had a failed record left its 9 behind.
        EXPECT_EQ(reader.accept(game_record(5, 2), 0).kind, Kind::taken) << "the last version stayed (5, 1)";
    }
}

TEST(ConnectionReader, InvalidationKeepsOrHidesTheRoles) {
    struct Case {
        bool revoked;
        bool preserve_roles;
        bool connection_lost;
        json first_role;
    };
    // Roles survive in one combination, contact lost with preserve_roles set. A refusal hides them
    // whatever preserve_roles says.
    const Case cases[] = {
        {false, true, true, "mafia"},
        {false, false, false, nullptr},
        {true, true, false, nullptr},
        {true, false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.revoked) + std::to_string(c.preserve_roles));
        ConnectionReader reader(ORIGIN);
        ASSERT_EQ(reader.accept(game_record(5, 1), 0).kind, Kind::taken);
        const auto invalidation = reader.invalidate(c.revoked, c.preserve_roles);
        EXPECT_EQ(invalidation.first_refusal, c.revoked);
        EXPECT_EQ(reader.access_revoked(), c.revoked);
        const json& state = invalidation.state;
        EXPECT_EQ(state, reader.last_public());
        EXPECT_EQ(state["stale"], true);
        EXPECT_EQ(state["connectionLost"], c.connection_lost);
        EXPECT_EQ(state["rolesVisible"], c.connection_lost);
        EXPECT_EQ(state["players"][0]["role"], c.first_role);
        EXPECT_EQ(state["players"][0]["isSpeaking"], false);
        EXPECT_EQ(state["players"][0]["isNominated"], false);
        EXPECT_EQ(state["players"][0]["nominatedBy"], json::array());
        // The seat this player nominated and the version outlive the invalidation; the speaking
        // and nomination cues do not.
        EXPECT_EQ(state["players"][0]["nominatedSeat"], 2);
        EXPECT_EQ(state["version"], 1);
    }
}

TEST(ConnectionReader, ARefusalIsFirstOnlyUntilAnAnswerIsAccepted) {
    ConnectionReader reader(ORIGIN);
    EXPECT_TRUE(reader.invalidate(true, true).first_refusal);
    EXPECT_FALSE(reader.invalidate(true, true).first_refusal);
    // Losing contact is not a refusal, so it neither counts as a first one nor resets the count.
    EXPECT_FALSE(reader.invalidate(false, true).first_refusal);
    EXPECT_TRUE(reader.access_revoked()) << "contact lost does not clear the refusal";
    ASSERT_EQ(reader.accept(game_record(5, 1), 0).kind, Kind::taken);
    EXPECT_FALSE(reader.access_revoked());
    EXPECT_TRUE(reader.invalidate(true, true).first_refusal);
}

// The texts after a failed attempt and past the contact limit, read from the state made safe.
TEST(ConnectionReader, FailureTexts) {
    struct Case {
        bool roles_visible;
        bool refused;
        double delay;
        std::string failure;
        std::string contact_lost;
    };
    // The delay is shown in whole seconds, rounded up: 1.1 gives 2, while 1.0 stays 1. A refusal
    // replaces the retry text, so its delay is not shown.
    const Case cases[] = {
        {true, false, 1.1, "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 2 с",
         "Нет свежих данных игры. Последние роли сохранены"},
        {false, false, 1.0, "Нет связи с сервером Ravelto. Роли скрыты; повтор через 1 с",
         "Нет свежих данных игры. Роли скрыты"},
        {true, false, 12.0, "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 12 с",
         "Нет свежих данных игры. Последние роли сохранены"},
        {true, true, 1.0, "Доступ отозван. Переподключите игру в кабинете клуба",
         "Нет свежих данных игры. Роли скрыты"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        ConnectionReader reader(ORIGIN);
        ASSERT_EQ(reader.accept(game_record(5, 1, 0, c.roles_visible), 0).kind, Kind::taken);
        // This has to come before the texts are read, since their wording on roles follows the
        // held state: in the last row the refusal hides roles that were visible.
        reader.invalidate(c.refused, true);
        EXPECT_EQ(reader.failure_text(c.refused, c.delay), c.failure);
        EXPECT_EQ(reader.contact_lost_text(), c.contact_lost);
    }
    ConnectionReader fresh(ORIGIN);
    EXPECT_EQ(fresh.contact_lost_text(), "Нет свежих данных игры. Роли скрыты") << "the session's first state";
}

}  // namespace
}  // namespace lumarest
