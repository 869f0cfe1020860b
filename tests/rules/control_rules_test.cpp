/*
 * Checks the rules that turn a game state record into sound and picture controls. game_cue reads
 * the record into a Cue with a lower-cased phase and a validity time, cue_available tells whether
 * that cue still counts at a given moment, and cue_kind sorts its phase into a kind. auto_target,
 * night_target and day_target derive control values from a phase or night mode, and same_observed
 * compares two sets of such values. Times are passed in as plain numbers, so no test waits on a
 * real clock.
 */
#include "rules/control_rules.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace lumarest {
namespace {

// Only the difference between the two clocks matters: age_ms is how long ago the state was
// accepted, and a negative value puts the acceptance after the server's own time.
json game_state(double age_ms, const json& extra = json::object()) {
    json state = {{"gameId", 42},
                  {"broadcastVersion", 7},
                  {"serverNowMs", 1'700'000'000'000.0 + age_ms},
                  {"acceptedAtMs", 1'700'000'000'000.0},
                  {"phase", "Night"},
                  {"nightMode", "open"}};
    // Entries in extra replace or add keys. A null stays in the record as a null value, so a test
    // that needs a key to be absent has to erase it.
    for (auto it = extra.begin(); it != extra.end(); ++it) state[it.key()] = it.value();
    return state;
}

// The cue is fresh and its own night mode is "closed", so a test that passes "open" to a rule
// shows that the argument decides, not the cue.
Cue cue_of_phase(const std::string& phase) {
    return Cue{"1", 1, phase, "closed", true, 15.0};
}

TEST(GameCue, FreshnessAndValidity) {
    struct Case {
        double age;
        long long rtt;
        bool fresh;
        // Seconds left: 15 minus age and round trip, held between 0 and 15. An age of 12500 ms
        // with a round trip of 500 ms leaves 15 - 13 = 2.
        double valid_for;
    };
    const Case cases[] = {
        {-1000, 0, true, 15.0},    // skew of one second tolerated, valid_for capped at 15
        {-1001, 0, false, 15.0},   // one millisecond more is stale
        {14000, 1000, true, 0.0},  // budget spent exactly
        {14000, 1001, false, 0.0},   {12500, 500, true, 2.0},
        {0, 0, true, 15.0},          {0, -500, true, 15.0},  // a negative round trip counts as 0
        {14999, -5000, true, 0.001}, {0, 3000, true, 12.0},
        {0, 3001, false, 11.999},  // a slow round trip makes any cue stale
        {15000, 0, true, 0.0},       {15001, 0, false, 0.0},
        {20000, 0, false, 0.0},      {750.5, 0, true, 14.2495},  // fractions of a second remain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("age " + std::to_string(c.age) + " rtt " + std::to_string(c.rtt));
        const auto cue = game_cue(game_state(c.age), c.rtt);
        // A fatal check, because the lines below dereference the cue.
        ASSERT_TRUE(cue.has_value());
        EXPECT_EQ(cue->fresh, c.fresh);
        // Results such as 14.2495 have no exact binary form, hence the tolerance.
        EXPECT_NEAR(cue->valid_for, c.valid_for, 1e-9);
    }
}

TEST(GameCue, Fields) {
    struct Case {
        json extra;
        Cue expected;
    };
    // Ids become text and versions become integers, whichever of the two forms the record uses.
    // The id 18446744073709551616 is one more than 64 unsigned bits can hold and must keep all its
    // digits. Night mode is matched exactly: "Open" or null falls back to "closed".
    const Case cases[] = {
        {json::object(), {"42", 7, "night", "open", true, 15.0}},
        {{{"gameId", "g-7"}, {"broadcastVersion", "12"}}, {"g-7", 12, "night", "open", true, 15.0}},
        {{{"broadcastVersion", "-3"}}, {"42", -3, "night", "open", true, 15.0}},
        {{{"gameId", parse_json("18446744073709551616")}}, {"18446744073709551616", 7, "night", "open", true, 15.0}},
        {{{"phase", "ДеньDAYDiscussion"}}, {"42", 7, "деньdaydiscussion", "open", true, 15.0}},
        {{{"phase", nullptr}}, {"42", 7, "", "open", true, 15.0}},
        {{{"nightMode", "Open"}}, {"42", 7, "night", "closed", true, 15.0}},
        {{{"nightMode", nullptr}}, {"42", 7, "night", "closed", true, 15.0}},
        {{{"nightMode", "closed"}, {"connectionStatus", "active_game"}}, {"42", 7, "night", "closed", true, 15.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        EXPECT_EQ(game_cue(game_state(0, c.extra), 0), c.expected);
    }
    // An absent phase or night mode gives the same cue as a null one.
    json without_phase = game_state(0);
    without_phase.erase("phase");
    without_phase.erase("nightMode");
    EXPECT_EQ(game_cue(without_phase, 0), (Cue{"42", 7, "", "closed", true, 15.0}));
}

// A null record, an empty object and an unavailable state yield no cue instead of an error, so
// callers must test the optional before using it.
TEST(GameCue, NoCueAndWaiting) {
    EXPECT_FALSE(game_cue(json(), 0).has_value());
    EXPECT_FALSE(game_cue(json::object(), 0).has_value());
    EXPECT_FALSE(game_cue(game_state(0, {{"connectionStatus", "state_unavailable"}}), 0).has_value());

    // The waiting record's clocks are not read: an old or absent acceptance changes nothing.
    const json waiting = {{"connectionStatus", "waiting_for_game"}, {"serverNowMs", 5}, {"design", json::object()}};
    const Cue expected{"waiting", 0, "waiting", "closed", true, CONTACT_GRACE_SECONDS};
    EXPECT_EQ(game_cue(waiting, 0), expected);
    EXPECT_EQ(game_cue(waiting, 3000), expected);
    auto slow = game_cue(waiting, 3001);
    ASSERT_TRUE(slow.has_value());
    EXPECT_FALSE(slow->fresh);
    // The round trip is not deducted here: the waiting cue keeps its full 7 seconds and only loses
    // its freshness, whereas a game cue with the same 3001 ms drops to 11.999.
    EXPECT_EQ(slow->valid_for, 7.0);
    // The kind follows from the phase alone, so a stale cue still has one.
    EXPECT_EQ(cue_kind(*slow), "standby");
}

TEST(GameCue, MalformedStatesFail) {
    // These four keys are required, unlike phase and nightMode, which have fallbacks. The state is
    // rebuilt for each key so that exactly one is missing.
    for (const char* key : {"serverNowMs", "acceptedAtMs", "gameId", "broadcastVersion"}) {
        json state = game_state(0);
        state.erase(key);
        EXPECT_THROW(game_cue(state, 0), ValueError) << key;
    }
    // A version may be text only if that text is an integer, and true is not taken as 1. Clocks
    // must be numbers: digits in a string are refused.
    const json bad_values[] = {
        {{"serverNowMs", "1700000000000"}}, {{"acceptedAtMs", nullptr}}, {{"gameId", nullptr}},
        {{"gameId", json::array()}},        {{"broadcastVersion", 1.5}}, {{"broadcastVersion", "v7"}},
        {{"broadcastVersion", true}},
    };
    for (const auto& extra : bad_values) EXPECT_THROW(game_cue(game_state(0, extra), 0), ValueError) << extra.dump();
    // A non-empty array is an error, not the "no cue" answer that null and {} get.
    EXPECT_THROW(game_cue(json::array({1}), 0), ValueError);
}

TEST(CueAvailable, Table) {
    struct Case {
        double valid_for;
        bool fresh;
        // Seconds since contact. A fresh cue is available from 0 up to and including the smaller
        // of valid_for and the 7-second grace: with valid_for 2, an elapsed 2.0 passes and 2.01
        // does not.
        double elapsed;
        bool available;
    };
    const Case cases[] = {
        {0.0, true, 0.0, true},  // available only at the very moment of contact
        {0.0, true, 0.001, false},  {2.0, true, 2.0, true},    {2.0, true, 2.01, false},  // ends before the grace
        {15.0, true, 7.0, true},    {15.0, true, 7.01, false},                            // the grace caps it
        {15.0, true, -0.01, false},                                                       // a contact in the future
        {15.0, false, 0.0, false},
    };
    for (const auto& c : cases) {
        const Cue cue{"1", 1, "night", "closed", c.fresh, c.valid_for};
        EXPECT_EQ(cue_available(cue, 100.0, 100.0 + c.elapsed), c.available)
            << "valid_for " << c.valid_for << " elapsed " << c.elapsed;
    }
    // Without a cue nothing is available, even at the moment of contact.
    EXPECT_FALSE(cue_available(std::nullopt, 100.0, 100.0));
}

// Phases match as whole strings: "night " with a trailing space and the shortened "day" are both
// unavailable.
TEST(CueKind, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"night", "night"},         {"agreement", "night"},      {"freeseating", "night"},
        {"mafiatalk", "night"},     {"waiting", "standby"},      {"setup", "standby"},
        {"result", "standby"},      {"roleassignment", "roles"}, {"daydiscussion", "speech"},
        {"voting", "speech"},       {"protocolphase", "speech"}, {"", "unavailable"},
        {"unknown", "unavailable"}, {"night ", "unavailable"},   {"day", "unavailable"},
    };
    for (const auto& [phase, kind] : cases) EXPECT_EQ(cue_kind(cue_of_phase(phase)), kind) << phase;
    // Phases are lower-cased when the cue is made, so a capital letter still matches.
    EXPECT_EQ(cue_kind(*game_cue(game_state(0, {{"phase", "MafiaTalk"}}), 0)), "night");
}

// Only speech phases unmute. Standby is covered in either mode, night only when closed, and
// artwork appears only together with the cover. Open mode turns night and roles gray instead,
// while an unrecognized phase is muted and nothing more.
TEST(AutoTarget, Table) {
    struct Case {
        const char* phase;
        const char* mode;
        // Whether artwork may be shown; artwork_shown below is the expected outcome.
        bool artwork;
        bool muted, cover, artwork_shown, grayscale;
    };
    const Case cases[] = {
        {"voting", "closed", true, false, false, false, false},
        {"daydiscussion", "open", true, false, false, false, false},
        {"night", "closed", false, true, true, false, false},
        {"night", "closed", true, true, true, true, false},
        {"night", "open", true, true, false, false, true},
        {"roleassignment", "closed", true, true, false, false, false},
        {"roleassignment", "open", true, true, false, false, true},
        {"setup", "closed", true, true, true, true, false},
        {"result", "open", false, true, true, false, false},
        {"waiting", "open", true, true, true, true, false},
        {"unknown", "closed", true, true, false, false, false},
        {"", "open", true, true, false, false, false},
    };
    for (const auto& c : cases) {
        const json target = auto_target(cue_of_phase(c.phase), c.mode, c.artwork);
        const json expected = {
            {"muted", c.muted}, {"cover", c.cover}, {"artwork", c.artwork_shown}, {"grayscale", c.grayscale}};
        EXPECT_EQ(target, expected) << c.phase << " " << c.mode << " " << c.artwork;
    }
    // Leaving out the last argument means no artwork.
    EXPECT_EQ(auto_target(cue_of_phase("night"), "closed"), auto_target(cue_of_phase("night"), "closed", false));
}

// Volume, camera and cards are carried over from the baseline, while mute, cover, artwork and
// grayscale are set by the rule. The program name is dropped from the result.
TEST(NightTarget, KeepsTheBaselineExtras) {
    const json baseline = {{"muted", false},     {"volume", 0.75}, {"cover", false}, {"artwork", false},
                           {"grayscale", false}, {"camera", true}, {"cards", false}, {"program", "Игра"}};
    EXPECT_EQ(night_target("closed", baseline, true), (json{{"muted", true},
                                                            {"volume", 0.75},
                                                            {"cover", true},
                                                            {"artwork", true},
                                                            {"grayscale", false},
                                                            {"camera", true},
                                                            {"cards", false}}));
    EXPECT_EQ(night_target("closed", baseline), (json{{"muted", true},
                                                      {"volume", 0.75},
                                                      {"cover", true},
                                                      {"artwork", false},
                                                      {"grayscale", false},
                                                      {"camera", true},
                                                      {"cards", false}}));
    // Camera and cards missing from the baseline come out as false, and open mode leaves the
    // artwork off even though it was allowed.
    EXPECT_EQ(night_target("open", {{"volume", 1.0}}, true), (json{{"muted", true},
                                                                   {"volume", 1.0},
                                                                   {"cover", false},
                                                                   {"artwork", false},
                                                                   {"grayscale", true},
                                                                   {"camera", false},
                                                                   {"cards", false}}));
    // Volume has no fallback, so a baseline without it is refused.
    EXPECT_THROW(night_target("open", {{"camera", true}}), ValueError);
}

// Speech unmutes, roles and standby mute, and night keeps the baseline's microphone. Everything
// else passes through unchanged, including the cover and the program name.
TEST(DayTarget, SetsOnlyTheMicrophone) {
    const json baseline = {{"muted", false}, {"volume", 0.5}, {"cover", true}, {"camera", true}, {"program", "A"}};
    struct Case {
        const char* phase;
        json muted;
    };
    const Case cases[] = {{"voting", false}, {"roleassignment", true}, {"setup", true}, {"night", false}, {"", false}};
    for (const auto& c : cases) {
        json expected = baseline;
        expected["muted"] = c.muted;
        EXPECT_EQ(day_target(cue_of_phase(c.phase), baseline), expected) << c.phase;
    }
    const json muted_baseline = {{"muted", true}, {"volume", 0.5}};
    EXPECT_EQ(day_target(cue_of_phase("voting"), muted_baseline)["muted"], false);
    // The table's baseline is already unmuted, so its night row cannot tell "left alone" from
    // "unmuted"; this muted baseline can.
    EXPECT_EQ(day_target(cue_of_phase("night"), muted_baseline), muted_baseline);
}

// Volumes match when they differ by less than 0.001, so 0.5009 equals 0.5 but 0.501 does not. A
// missing switch reads as false, and keys outside the compared set are ignored.
TEST(SameObserved, Table) {
    const json base = {{"muted", true},      {"volume", 0.5},  {"cover", false}, {"artwork", false},
                       {"grayscale", false}, {"camera", true}, {"cards", true},  {"program", "Игра"}};
    auto with = [&](const char* key, const json& value) {
        json copy = base;
        copy[key] = value;
        return copy;
    };
    auto without = [&](const char* key) {
        json copy = base;
        copy.erase(key);
        return copy;
    };
    struct Case {
        const char* name;
        json other;
        bool same;
    };
    const Case cases[] = {
        {"identical", base, true},
        {"volume within tolerance", with("volume", 0.5009), true},
        {"volume at tolerance", with("volume", 0.501), false},
        {"volume below", with("volume", 0.4991), true},
        {"missing artwork is false", without("artwork"), true},
        {"missing camera differs from true", without("camera"), false},
        {"mute differs", with("muted", false), false},
        {"cover differs", with("cover", true), false},
        {"grayscale differs", with("grayscale", true), false},
        {"cards differs", with("cards", false), false},
        {"program differs", with("program", "Другая"), false},
        {"missing program", without("program"), false},
        {"extra key ignored", with("extra", 1), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_observed(base, c.other), c.same) << c.name;
        // The comparison must not depend on which side lacks a key or has the larger volume.
        EXPECT_EQ(same_observed(c.other, base), c.same) << c.name << " (swapped)";
    }
    // A missing or non-numeric volume is an error on either side, not a mere difference.
    EXPECT_THROW(same_observed(base, without("volume")), ValueError);
    EXPECT_THROW(same_observed(with("volume", "0.5"), base), ValueError);
}

}  // namespace
}  // namespace lumarest
