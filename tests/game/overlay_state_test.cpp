/*
 * Projects raw game records into overlay JSON and checks the result, then feeds such results to
 * the functions that redact, replace or revoke a state. Small builders make a valid player and
 * wrap it in a record, so a case overrides the one field it is about, runs the whole projection
 * and looks at one value of the output. Values are compared as JSON where only the value counts,
 * and as written text where key order or number form counts too. Wrong optional values turn into
 * null, a default or a missing key, while a wrong record shape throws ValueError.
 */
#include "game/overlay_state.h"
#include "rules/placeholder_states.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8.h"
#include "support/small_stack.h"

namespace lumarest {
namespace {

// Has neither port nor path, so the expected URL of an absolute path is simply ORIGIN followed by
// that path.
const std::string ORIGIN = "https://api.club.example";
// A path that passes the cover rule. CoverImageRule spoils it by counting from the end: size() - 5
// is the last hex digit of the name and size() - 4 is where ".jpg" starts.
const std::string COVER =
    "/assets/broadcast-covers/0a1b2c3d-0000-4000-8000-00000000abcd/"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.jpg";

// Returns a player with the required fields set and valid. Overrides replace or add keys but
// cannot remove one: a null override is a field present with null, so tests of absent fields erase
// the key from the returned copy.
json entry(const json& overrides = json::object()) {
    json player = {{"seatNumber", 3}, {"snapshotPlayerId", "p-3"}, {"displayName", "Анна"}, {"isAlive", true},
                   {"fouls", 1},      {"isSpeaking", true},        {"isNominated", false},  {"role", "sheriff"}};
    for (const auto& [key, value] : overrides.items()) player[key] = value;
    return player;
}

// Roles are visible by default, so that tests of the role need no setup. `extra` is applied last
// and can replace rolesVisible, or even players.
json record(const json& players, const json& extra = json::object()) {
    json result = {{"rolesVisible", true}, {"players", players}};
    for (const auto& [key, value] : extra.items()) result[key] = value;
    return result;
}

// Runs the full projection and takes the first player. at(0) throws when the list is empty, so a
// case that loses its player fails instead of reading past the end.
json player_of(const json& record_value, const std::string& origin = ORIGIN) {
    return overlay_state(record_value, origin)["players"].at(0);
}

// Puts the settings under "design" of a record without players, so a failure here comes from the
// design rules and not from a player.
json design_of(const json& settings, const std::string& origin = ORIGIN) {
    return overlay_state(record(json::array(), {{"design", settings}}), origin)["design"];
}

// The canonical style sorts keys, as the expected text in PlaceholderStates shows. It suits
// comparisons in which the order of insertion must not matter.
std::string text(const json& value) {
    return write_json(value, JsonStyle::canonical());
}
// The default style keeps keys in the order the projection inserted them, so this is the form that
// can prove field order.
std::string ordered(const json& value) {
    return write_json(value, JsonStyle{});
}

TEST(OverlayState, ProjectsOnlyApprovedFieldsInOrder) {
    // The timer, secretNote, gameId, timing and the design's unknown key must all vanish: the
    // output is built from a list of approved fields, not by copying the record and deleting some.
    json raw = record(json::array({entry({{"avatarUrl", "/media/a.png"},
                                          {"nominatedBy", json::array({"Борис"})},
                                          {"nominatedSeat", 7},
                                          {"timer", 12},
                                          {"secretNote", "x"}})}),
                      {{"phase", "day"},
                       {"nightMode", {{"kind", "screen"}}},
                       {"presentationRevision", 4},
                       {"gameId", "g1"},
                       {"timing", {{"left", 30}}},
                       {"design", {{"title", "Клуб"}, {"unknown", 1}}}});
    // The role comes last in entry() but stands before isAlive here, so the order is the
    // projection's own. The keys logoUrl and exitReason are written as null although the record
    // lacks them, and the seat 7 is kept although isNominated is false.
    EXPECT_EQ(ordered(overlay_state(raw, ORIGIN)),
              R"({"design":{"accent":"#80edc3","cardBackground":"#101b2b","title":"Клуб","showRoleIcons":true},)"
              R"("logoUrl":null,"nightMode":{"kind":"screen"},"players":[{"seatNumber":3,"snapshotPlayerId":"p-3",)"
              R"("displayName":"Анна","avatarUrl":"https://api.club.example/media/a.png","role":"sheriff",)"
              R"("isAlive":true,"fouls":1,"isSpeaking":true,"isNominated":false,"nominatedBy":["Борис"],)"
              R"("nominatedSeat":7,"exitReason":null}],"rolesVisible":true,"phase":"day","presentationRevision":4})");
}

TEST(OverlayState, DefaultsForAbsentTopLevelFields) {
    // An empty object is a valid record: absent players give an empty list. Players that are
    // present but no array make the projection throw, as MalformedRecordsFail shows.
    const json state = overlay_state(json::object(), "");
    EXPECT_EQ(state["players"], json::array());
    EXPECT_EQ(state["phase"], "unknown");
    EXPECT_EQ(state["presentationRevision"], 0);
    EXPECT_TRUE(state["nightMode"].is_null());
    EXPECT_EQ(state["rolesVisible"], false);
    // Present values pass through as they are, also null and odd types.
    const json given = overlay_state({{"phase", nullptr}, {"presentationRevision", "7"}, {"nightMode", 3}}, "");
    EXPECT_TRUE(given["phase"].is_null());
    EXPECT_EQ(given["presentationRevision"], "7");
    EXPECT_EQ(given["nightMode"], 3);
}

TEST(OverlayState, RolesOnlyWhenExactlyTrue) {
    // The test is for the JSON boolean true and not for a truthy value, so "true" and 1 hide the
    // roles. The output flag is itself a boolean, whatever type came in.
    const struct {
        json visible;
        bool shown;
    } cases[] = {{true, true}, {"true", false}, {1, false}, {false, false}, {nullptr, false}};
    for (const auto& c : cases) {
        // Two players with different roles show that the flag works on the whole list and that
        // each player keeps his own role.
        json raw = record(json::array({entry(), entry({{"role", "mafia"}})}), {{"rolesVisible", c.visible}});
        const json state = overlay_state(raw, ORIGIN);
        EXPECT_EQ(state["rolesVisible"], c.shown) << c.visible;
        EXPECT_EQ(state["players"][0]["role"], c.shown ? json("sheriff") : json(nullptr)) << c.visible;
        EXPECT_EQ(state["players"][1]["role"], c.shown ? json("mafia") : json(nullptr)) << c.visible;
    }
    // Visible roles: an absent role is null, any given value passes through.
    json no_role = entry();
    // Erased rather than overridden with null, because entry() can only set keys.
    no_role.erase("role");
    EXPECT_TRUE(player_of(record(json::array({no_role})))["role"].is_null());
    EXPECT_EQ(player_of(record(json::array({entry({{"role", 5}})})))["role"], 5);
}

TEST(OverlayState, Nominators) {
    json eleven = json::array();
    for (int i = 1; i <= 11; ++i) eleven.push_back("n" + std::to_string(i));
    json ten_first = eleven;
    // Index 10 is the eleventh name, "n11", so what remains is n1 to n10.
    ten_first.erase(10);
    json nine_numbers = json::array();
    for (int i = 0; i < 9; ++i) nine_numbers.push_back(i);
    // Shows the order of the two steps. The first ten entries are taken, then the strings among
    // them are kept: nine numbers and "tenth" give just "tenth". Filtering first would let
    // "eleventh" through as well.
    json late = nine_numbers;
    late.push_back("tenth");
    late.push_back("eleventh");
    std::string long_name;
    // This letter takes two bytes in UTF-8, so the name has 100 code points in 200 bytes. The
    // limit of 80 code points keeps 160 bytes, and a limit in bytes would give a shorter name.
    for (int i = 0; i < 100; ++i) long_name += "Ж";
    const struct {
        json given;
        json expected;
    } cases[] = {
        {eleven, ten_first},
        {json::array({1, "a", "b"}), json::array({"a", "b"})},
        {json::array({long_name}), json::array({truncate_codepoints(long_name, 80)})},
        {late, json::array({"tenth"})},
        {"Анна", json::array()},
        {nullptr, json::array()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(player_of(record(json::array({entry({{"nominatedBy", c.given}})})))["nominatedBy"], c.expected)
            << c.given;
    // The expected value was made with truncate_codepoints itself, so its length is checked here
    // on its own. Otherwise a fault in that function would hide on both sides of the comparison.
    EXPECT_EQ(codepoint_length(cases[2].expected[0].get<std::string>()), 80u);
    json absent = entry();
    EXPECT_EQ(player_of(record(json::array({absent})))["nominatedBy"], json::array());
}

TEST(OverlayState, NominatedSeat) {
    // Accepts integers from 1 to 10. A fraction or exponent makes 3.0 and 3e0 something other than
    // an integer, true does not count as 1, and 18446744073709551615 is the largest unsigned
    // 64-bit value, which would turn into -1 if it were read as signed.
    const struct {
        const char* given;  // JSON text, so 3.0 stays a number with a fraction
        const char* expected;
    } cases[] = {{"true", "null"},  {"0", "null"},  {"11", "null"}, {"3.0", "null"}, {"3e0", "null"},
                 {"\"3\"", "null"}, {"-1", "null"}, {"1", "1"},     {"10", "10"},    {"18446744073709551615", "null"}};
    for (const auto& c : cases) {
        json player = entry();
        player["nominatedSeat"] = parse_json(c.given);
        // Compared as text, so that a seat given back as 3.0 could not pass for 3.
        EXPECT_EQ(text(player_of(record(json::array({player})))["nominatedSeat"]), c.expected) << c.given;
    }
}

TEST(OverlayState, ExitReason) {
    // A reason gets through when isAlive is exactly false and the reason is a known word in lower
    // case. For isAlive, 0 and null do not count as dead, and "Killed" is not "killed".
    const struct {
        json alive;
        json reason;
        json expected;
    } cases[] = {
        {true, "killed", nullptr},     {false, "killed", "killed"},   {false, "vote", "vote"},
        {false, "removed", "removed"}, {false, "unknown", "unknown"}, {false, "eaten", nullptr},
        {false, "Killed", nullptr},    {0, "killed", nullptr},        {nullptr, "vote", nullptr},
        {false, 1, nullptr},
    };
    for (const auto& c : cases) {
        const json player = player_of(record(json::array({entry({{"isAlive", c.alive}, {"exitReason", c.reason}})})));
        EXPECT_EQ(player["exitReason"], c.expected) << c.alive << " " << c.reason;
        // isAlive itself is not normalised: 0 and null come out as they went in, though they
        // suppress the reason.
        EXPECT_EQ(player["isAlive"], c.alive);
    }
}

TEST(OverlayState, AvatarUrlRule) {
    // The avatar is first resolved against the origin, then the result is judged. An https result
    // may point to any host, an http result must have the origin's own scheme, host and port. So
    // "//host/x.jpg" passes under an https origin, whose scheme it takes over, and is refused
    // under an http one. A base path counts as a folder: "a.png" under /v1 gives /v1/a.png, while
    // "/a.png" starts at the root. With an empty origin even a full https URL gives null.
    const struct {
        std::string origin;
        json avatar;
        json expected;
    } cases[] = {
        {ORIGIN, "/media/a.png", "https://api.club.example/media/a.png"},
        {ORIGIN, "media/a.png", "https://api.club.example/media/a.png"},
        {"https://api.club.example/v1", "a.png", "https://api.club.example/v1/a.png"},
        {"https://api.club.example/v1", "/a.png", "https://api.club.example/a.png"},
        {ORIGIN, "https://cdn.other.example/x.jpg", "https://cdn.other.example/x.jpg"},
        {ORIGIN, "//cdn.other.example/x.jpg", "https://cdn.other.example/x.jpg"},
        {ORIGIN, "http://cdn.other.example/x.jpg", nullptr},
        {ORIGIN, "data:image/png;base64,AAAA", nullptr},
        {ORIGIN, "javascript:alert(1)", nullptr},
        {ORIGIN, "", nullptr},
        {ORIGIN, 17, nullptr},
        {"", "https://cdn.other.example/x.jpg", nullptr},
        {"http://127.0.0.1:8000", "/a.png", "http://127.0.0.1:8000/a.png"},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8000/a.png", "http://127.0.0.1:8000/a.png"},
        {"http://127.0.0.1:8000", "http://127.0.0.1:8001/a.png", nullptr},
        {"http://127.0.0.1:8000", "//evil.example/a.png", nullptr},
        // The network location is compared as written.
        {"http://Club.example", "http://club.example/a.png", nullptr},
        {"http://Club.example", "/a.png", "http://Club.example/a.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(player_of(record(json::array({entry({{"avatarUrl", c.avatar}})})), c.origin)["avatarUrl"], c.expected)
            << c.origin << " " << c.avatar;
    // entry() has no avatarUrl, so this covers the absent field; it gives null like a refused one.
    json absent = entry();
    EXPECT_TRUE(player_of(record(json::array({absent})))["avatarUrl"].is_null());
}

TEST(OverlayState, Colours) {
    // Takes "#" and exactly six hex digits, and keeps their case. The value with a final newline
    // guards the end of the match, since some pattern engines let an end anchor match before a
    // last newline.
    const struct {
        json given;
        json expected;
    } cases[] = {
        {"#ABCDEF", "#ABCDEF"}, {"#a1B2c3", "#a1B2c3"},   {"#1234567", "#80edc3"},
        {"123456", "#80edc3"},  {"#12345", "#80edc3"},    {"#12345g", "#80edc3"},
        {123456, "#80edc3"},    {"#123456\n", "#80edc3"}, {nullptr, "#80edc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(design_of({{"accent", c.given}})["accent"], c.expected) << c.given;
        // The table is written for the accent. Where it expects the accent's default, the card
        // background must fall back to its own default instead.
        const json background = c.expected == "#80edc3" ? json("#101b2b") : c.expected;
        EXPECT_EQ(design_of({{"cardBackground", c.given}})["cardBackground"], background) << c.given;
    }
}

TEST(OverlayState, RoleColoursAndIcons) {
    // Entries are judged one by one: an unknown role or a bad colour is dropped and the good ones
    // stay, in their given order. When none is left, the roleColors key is missing instead of
    // holding an empty object.
    const struct {
        json given;
        const char* expected;  // null when the field is left out
    } cases[] = {
        {{{"sheriff", "#FFD700"}, {"joker", "#000000"}, {"civilian", "#ffffff"}, {"mafia", "red"}},
         R"({"sheriff":"#FFD700","civilian":"#ffffff"})"},
        {{{"joker", "#000000"}}, nullptr},
        {{{"mafia", "#12"}, {"don", 5}}, nullptr},
        {json::array({"#ffffff"}), nullptr},
        {"#ffffff", nullptr},
    };
    for (const auto& c : cases) {
        const json design = design_of({{"roleColors", c.given}});
        // A null pointer in the table means that the key must be absent, which is why this branch
        // asks contains() and does not read the value.
        if (c.expected)
            EXPECT_EQ(ordered(design["roleColors"]), c.expected);
        else
            EXPECT_FALSE(design.contains("roleColors")) << c.given;
    }
    // Icons are switched off by the boolean false alone; "false", 0 and null leave them on. This
    // is the reverse of rolesVisible, where anything but true means hidden.
    const struct {
        json given;
        bool expected;
    } icons[] = {{false, false}, {true, true}, {"false", true}, {0, true}, {nullptr, true}};
    for (const auto& c : icons) EXPECT_EQ(design_of({{"showRoleIcons", c.given}})["showRoleIcons"], c.expected);
    EXPECT_EQ(design_of(json::object())["showRoleIcons"], true);
}

TEST(OverlayState, Title) {
    std::string long_title;
    // Alternates a one-byte and a two-byte letter: 200 code points in 300 bytes. A cut after 120
    // code points falls at byte 180, so counting bytes would give another result.
    for (int i = 0; i < 200; ++i) long_title += (i % 2 ? "й" : "z");
    // Numbers and true become their JSON text, while null and arrays become an empty title. The
    // long negative number does not fit 64 bits; it is made by parse_json because a C++ literal
    // cannot hold it, and its digits must survive unchanged.
    const struct {
        json given;
        json expected;
    } cases[] = {
        {long_title, truncate_codepoints(long_title, 120)},
        {"Вечер", "Вечер"},
        {5, "5"},
        {parse_json("-99999999999999999999"), "-99999999999999999999"},
        {true, "true"},
        {nullptr, ""},
        {json::array({"x"}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(design_of({{"title", c.given}})["title"], c.expected) << c.given;
    EXPECT_EQ(design_of(json::object())["title"], "");
}

TEST(OverlayState, CoverImageRule) {
    const struct {
        std::string origin;
        json setting;
        json expected;  // null when the field is left out
    } cases[] = {
        {ORIGIN, COVER, ORIGIN + COVER},
        {"https://api.club.example/api/v2", COVER, ORIGIN + COVER},
        {"https://User@Api.Club.example:8443", COVER, "https://User@Api.Club.example:8443" + COVER},
        {"http://127.0.0.1:8080", COVER, "http://127.0.0.1:8080" + COVER},
        {"http://localhost", COVER, "http://localhost" + COVER},
        {"http://club.example", COVER, nullptr},
        {"", COVER, nullptr},
        {ORIGIN, std::string(COVER).replace(COVER.size() - 5, 1, "F"), nullptr},
        {ORIGIN, std::string(COVER).replace(COVER.size() - 4, 4, ".png"), nullptr},
        {ORIGIN, COVER + "\n", nullptr},
        {ORIGIN, ORIGIN + COVER, nullptr},
        {ORIGIN, COVER.substr(0, COVER.size() - 5) + ".jpg", nullptr},
        {ORIGIN, 7, nullptr},
    };
    // Both image keys follow the same rule, so each case runs once for either key.
    for (const auto& c : cases)
        for (const char* key : {"standbyImageUrl", "nightImageUrl"}) {
            const json design = design_of({{key, c.setting}}, c.origin);
            // A refused cover leaves its key out, unlike a refused avatar, which is written as
            // null.
            if (c.expected.is_null())
                EXPECT_FALSE(design.contains(key)) << c.origin << " " << c.setting;
            else
                EXPECT_EQ(design[key], c.expected) << c.origin;
        }
}

TEST(OverlayState, MalformedRecordsFail) {
    json missing_cases = json::array();
    for (const char* field :
         {"seatNumber", "snapshotPlayerId", "displayName", "isAlive", "fouls", "isSpeaking", "isNominated"}) {
        // Takes one required field away at a time, so a check that is missing for a single field
        // shows up under its own case.
        json player = entry();
        player.erase(field);
        missing_cases.push_back(record(json::array({player})));
    }
    // Errors of shape throw for the whole record and are not replaced by defaults. Absent players
    // or an absent design are accepted, but null in their place is not, and one bad entry after a
    // good one spoils the list.
    const json cases[] = {
        json::array(),
        "state",
        record(json::object()),
        record(nullptr),
        record(json::array({"player"})),
        record(json::array({entry(), 3})),
        record(json::array(), {{"design", json::array()}}),
        record(json::array(), {{"design", nullptr}}),
    };
    for (const json& c : cases) EXPECT_THROW(overlay_state(c, ORIGIN), ValueError) << c;
    for (const json& c : missing_cases) EXPECT_THROW(overlay_state(c, ORIGIN), ValueError) << c;
    // A required field that is present with null passes through.
    EXPECT_TRUE(player_of(record(json::array({entry({{"fouls", nullptr}})})))["fouls"].is_null());
}

json live_state(const json& extra) {
    // The player is speaking, nominated and has a nominator and a seat, so each field that
    // redaction clears holds something to clear.
    json state = overlay_state(
        record(
            json::array({entry({{"isNominated", true}, {"nominatedBy", json::array({"Вера"})}, {"nominatedSeat", 4}})}),
            {{"gameId", "g1"}}),
        ORIGIN);
    // Added after the projection, which drops the record's gameId. `extra` comes last and goes in
    // unfiltered, so tests can give the markers odd types.
    state["gameId"] = "g1";
    for (const auto& [key, value] : extra.items()) state[key] = value;
    return state;
}

TEST(RedactStale, FreshStatesComeBackUnchanged) {
    // The marker must be present and falsy to count as fresh: 0, an empty string and null do as
    // well as false. A state without the marker is treated as stale, as the next test shows.
    for (const json& stale : {json(false), json(0), json(""), json(nullptr)}) {
        const json state = live_state({{"stale", stale}});
        EXPECT_EQ(text(redact_stale(state)), text(state)) << stale;
    }
}

TEST(RedactStale, StaleOrUnmarkedStatesLoseLiveDetail) {
    // The empty case has no stale marker and is redacted like the marked ones. Roles survive when
    // rolesVisible is exactly true; the string "true" hides them and comes out as the boolean
    // false.
    const struct {
        json extra;
        bool roles_kept;
    } cases[] = {
        {json::object(), true},
        {{{"stale", true}}, true},
        {{{"stale", 1}}, true},
        {{{"stale", true}, {"rolesVisible", "true"}}, false},
        {{{"stale", true}, {"rolesVisible", false}}, false},
    };
    for (const auto& c : cases) {
        const json state = live_state(c.extra);
        const json redacted = redact_stale(state);
        EXPECT_EQ(redacted["rolesVisible"], c.roles_kept) << c.extra;
        EXPECT_EQ(redacted["connectionLost"], true);
        const json& player = redacted["players"][0];
        EXPECT_EQ(player["role"], c.roles_kept ? json("sheriff") : json(nullptr)) << c.extra;
        EXPECT_EQ(player["isSpeaking"], false);
        EXPECT_EQ(player["isNominated"], false);
        EXPECT_EQ(player["nominatedBy"], json::array());
        EXPECT_TRUE(player["nominatedSeat"].is_null());
        EXPECT_EQ(player["displayName"], "Анна");
        EXPECT_EQ(redacted["gameId"], "g1");
        EXPECT_EQ(redacted["design"], state["design"]);
        // redact_stale works on a copy. A caller may therefore keep its last live state and redact
        // it again later.
        EXPECT_EQ(state["players"][0]["isSpeaking"], true) << "the argument must not change";
    }
}

TEST(PolicyTests, HasRoster) {
    const json players = json::array({entry()});
    // Needs both a truthy gameId and at least one player. Numbers such as 12 count as an id, while
    // 0, false and an empty string do not. The waiting state has the id "waiting" but no players,
    // so it has no roster.
    const struct {
        json state;
        bool expected;
    } cases[] = {
        {{{"gameId", "g1"}, {"players", players}}, true},
        {{{"gameId", 12}, {"players", players}}, true},
        {{{"gameId", ""}, {"players", players}}, false},
        {{{"gameId", 0}, {"players", players}}, false},
        {{{"gameId", false}, {"players", players}}, false},
        {{{"players", players}}, false},
        {{{"gameId", "g1"}, {"players", json::array()}}, false},
        {{{"gameId", "g1"}}, false},
        {waiting_state(overlay_design(json::object(), ORIGIN)), false},
        {session_first_state(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_roster(c.state), c.expected) << c.state;
}

TEST(PolicyTests, RetainedRoles) {
    // Both flags must be the boolean true. A truthy 1 or "true" is not enough, so a state whose
    // flags were not written by the redacting functions does not pass by chance.
    const struct {
        json state;
        bool expected;
    } cases[] = {
        {{{"connectionLost", true}, {"rolesVisible", true}}, true},
        {{{"connectionLost", true}, {"rolesVisible", false}}, false},
        {{{"connectionLost", 1}, {"rolesVisible", true}}, false},
        {{{"rolesVisible", true}}, false},
        {{{"connectionLost", true}, {"rolesVisible", "true"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(retained_roles(c.state), c.expected) << c.state;
}

TEST(PlaceholderStates, Fields) {
    // The first state is marked stale and has no design or gameId, whereas the waiting state is
    // marked fresh and carries the design it was given. Comparing full texts also catches an extra
    // key.
    EXPECT_EQ(text(session_first_state()),
              R"({"phase":"unknown","players":[],"stale":true,"synthetic":false,"version":0})");
    const json waiting = waiting_state(
        overlay_design({{"accent", "#000000"}, {"standbyImageUrl", COVER}, {"nightImageUrl", COVER}}, ORIGIN));
    EXPECT_EQ(text(waiting), R"({"design":{"accent":"#000000","cardBackground":"#101b2b","nightImageUrl":")" + ORIGIN +
                                 COVER + R"(","showRoleIcons":true,"standbyImageUrl":")" + ORIGIN + COVER +
                                 R"(","title":""},"gameId":"waiting","logoUrl":null,"phase":"Waiting","players":[],)"
                                 R"("rolesVisible":false,"stale":false,"synthetic":false,"version":0})");
}

TEST(PlaceholderStates, ContactLostAndRevoked) {
    // Both markers are present and false beforehand, so the functions must overwrite them and not
    // merely add them when absent.
    const json last = live_state({{"stale", false}, {"connectionLost", false}});
    const json lost = contact_lost_state(last);
    const json revoked = revoked_state(last);
    for (const json* state : {&lost, &revoked}) {
        const json& player = (*state)["players"][0];
        EXPECT_EQ((*state)["stale"], true);
        EXPECT_EQ(player["isSpeaking"], false);
        EXPECT_EQ(player["isNominated"], false);
        EXPECT_EQ(player["nominatedBy"], json::array());
        // The seat stays 4 here although the nomination is cleared; redact_stale sets it to null.
        // The two ways of ageing a state are not interchangeable.
        EXPECT_EQ(player["nominatedSeat"], 4);
    }
    EXPECT_EQ(lost["connectionLost"], true);
    EXPECT_EQ(lost["rolesVisible"], true);
    EXPECT_EQ(lost["players"][0]["role"], "sheriff");
    // Lost contact keeps the roles and sets connectionLost, the pair that retained_roles asks for.
    // Revoking hides the roles and sets connectionLost to false, so the roles do not count as
    // retained.
    EXPECT_TRUE(retained_roles(lost));
    EXPECT_EQ(revoked["connectionLost"], false);
    EXPECT_EQ(revoked["rolesVisible"], false);
    EXPECT_TRUE(revoked["players"][0]["role"].is_null());
    EXPECT_EQ(last["players"][0]["isNominated"], true) << "the argument must not change";
}

// `depth` levels of arrays and objects, innermost empty.
std::string nested(std::size_t depth) {
    // The closing signs are collected in opening order and reversed at the end. Depth 3 gives
    // [{"k":[]}]. The depth must be odd, so that the innermost level is an array; an object there
    // would have a key without a value. Both callers subtract an odd number from the same limit.
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 ? "{\"k\":" : "[";
        close += i % 2 ? '}' : ']';
    }
    return open + std::string(close.rbegin(), close.rend());
}

// Windows gives threads 1 MiB of stack. Every value the projection copies is as deep as the reader
// lets it be: nightMode and phase right under the record, a player's name under players and the entry.
TEST(OverlayState, ValuesAtTheNestingLimitAreProjectedOnAOneMebibyteStack) {
    const std::string top = nested(MAX_JSON_DEPTH - 1), in_player = nested(MAX_JSON_DEPTH - 3);
    const std::string raw = R"({"rolesVisible":true,"gameId":"g","nightMode":)" + top + R"(,"phase":)" + top +
                            R"(,"players":[{"seatNumber":1,"snapshotPlayerId":"p","displayName":)" + in_player +
                            R"(,"isAlive":true,"fouls":0,"isSpeaking":true,"isNominated":false}]})";
    // Parsing happens inside the lambda as well, so reading, projecting, copying, writing and
    // destroying the deep values all run on the small stack.
    testing::run_on_stack(testing::WINDOWS_STACK, [&] {
        const json state = overlay_state(parse_json(raw), ORIGIN);
        EXPECT_EQ(text(state["nightMode"]), top);
        EXPECT_EQ(text(state["phase"]), top);
        EXPECT_EQ(text(state["players"][0]["displayName"]), in_player);
        json stale = state;
        stale["stale"] = true;
        const json redacted = redact_stale(stale);
        EXPECT_EQ(redacted["connectionLost"], true);
        // The braced list copies the three states, which adds deep copies and their destruction to
        // what the small stack must bear.
        for (const json& placeholder : {redacted, contact_lost_state(state), revoked_state(state)}) {
            EXPECT_TRUE(placeholder["nightMode"] == state["nightMode"]);
            EXPECT_EQ(text(placeholder["players"][0]["displayName"]), in_player);
        }
        // The canonical writer was used above; this sends the same depth through the default
        // writer too.
        EXPECT_NE(ordered(redacted).find(top), std::string::npos);
    });
}

}  // namespace
}  // namespace lumarest
