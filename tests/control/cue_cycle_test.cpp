#include <atomic>

#include <gtest/gtest.h>

#include "control/session_fixture.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/sha256.h"
#include "support/club_simulator.h"
#include "support/eventually.h"
#include "support/file_replacements.h"

namespace lumarest {
namespace {

using testing::game_state;
using testing::MICROPHONE;
using testing::SCENE;
using testing::SessionFixture;
using Strings = std::vector<std::string>;

constexpr const char* MUTED_BY_PHASE = "Микрофон выключен по фазе игры";
constexpr const char* UNMUTED_BY_PHASE = "Микрофон включён по фазе игры";

class CueCycleTest : public SessionFixture {
protected:
    // Automatic mode in a day whose microphone line has been applied; records cleared.
    void automatic_day() {
        automatic_worker("daydiscussion");
        worker->pass(0.0);
        obs.clear_requests();
        clear_statuses();
    }
    // A new cue of `phase`, then one pass; the writes of that pass.
    Strings phase(const std::string& name, const std::string& night_mode = "closed") {
        obs.clear_requests();
        worker->offer(game_state(name, 7, night_mode));
        worker->pass(0.0);
        return written();
    }
};

TEST_F(CueCycleTest, EachPhaseCoversTheCameraFirstAndUncoversItLast) {
    struct Case {
        const char* phase;
        const char* night_mode;
        Strings night;
        Strings back_to_day;
    };
    const Case cases[] = {
        {"night", "closed", {"cover=true", "muted=true"}, {"muted=false", "cover=false"}},
        {"night", "open", {"muted=true", "grayscale=true"}, {"muted=false", "grayscale=false"}},
        {"waiting", "closed", {"cover=true", "muted=true"}, {"muted=false", "cover=false"}},
        {"roleassignment", "open", {"muted=true", "grayscale=true"}, {"muted=false", "grayscale=false"}},
        {"roleassignment", "closed", {"muted=true"}, {"muted=false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + " " + c.night_mode);
        automatic_day();
        EXPECT_EQ(phase(c.phase, c.night_mode), c.night);
        EXPECT_EQ(texts(), (Strings{MUTED_BY_PHASE}));
        EXPECT_EQ(statuses().back()["auto"], true);
        const json expected = journal_file()["expected"];
        EXPECT_EQ(expected["muted"], true);
        EXPECT_EQ(expected["cover"], c.night.front() == "cover=true");
        EXPECT_EQ(canonical_json(worker->state().journal->at("expected")), canonical_json(expected));

        EXPECT_EQ(phase("daydiscussion", c.night_mode), c.back_to_day);
        EXPECT_EQ(texts().back(), UNMUTED_BY_PHASE);
        EXPECT_EQ(canonical_json(managed()),
                  canonical_json(json{{"muted", false}, {"cover", false}, {"artwork", false}, {"grayscale", false}}));
    }
}

TEST_F(CueCycleTest, ANightBeginningDuringADayStopsTheDayAfterItsWriteInFlight) {
    automatic_day();
    phase("night");
    obs.clear_requests();
    std::atomic<bool> first{true};
    obs.on_request("SetInputMute", [&](testing::FakeObsModel&, const json&) {
        if (first.exchange(false)) worker->offer(game_state("night"));
    });
    worker->offer(game_state("daydiscussion"));
    worker->pass(0.0);
    EXPECT_EQ(written(), (Strings{"muted=false"}));  // the cover is not lifted
    worker->pass(0.0);
    obs.on_request("SetInputMute", {});
    EXPECT_EQ(written(), (Strings{"muted=false", "muted=true"}));
    EXPECT_EQ(managed()["cover"], true);
    EXPECT_EQ(journal_file()["expected"]["muted"], true);
}

TEST_F(CueCycleTest, TheMicrophoneIsRewrittenEvery2SecondsInAutomaticModeAndCorrectedAfterAHandUnmute) {
    automatic_day();
    phase("night");
    obs.clear_requests();
    Strings at;
    for (int step = 1; step <= 9; ++step) {
        clock.advance(0.5);
        if (step == 5) obs.model()->input(MICROPHONE)->muted = false;  // the operator, by hand
        const auto before = written().size();
        worker->offer(game_state("night"));
        worker->pass(0.0);
        if (written().size() > before) at.push_back(std::to_string(step) + ":" + written().back());
    }
    // On the grid at 2 seconds; the hand unmute at 2.5 s is corrected at once and restarts the grid.
    EXPECT_EQ(at, (Strings{"4:muted=true", "5:muted=true", "9:muted=true"}));
    EXPECT_EQ(managed()["muted"], true);
}

// The journal records what OBS confirmed: a write that confirms the value already recorded (the
// microphone's 2-second rewrite, a correction of a hand change) leaves the file alone, while every
// changed value is recorded at once, each in its own write.
TEST_F(CueCycleTest, TheJournalIsWrittenOnlyWhenWhatItRecordsChanges) {
    struct Case {
        const char* phase;  // offered after a day was applied, then held for 4.5 seconds
        bool hand_change;   // the operator flips the microphone half way
        int journal_writes;
    };
    const Case cases[] = {
        {"daydiscussion", false, 0},   // the same day
        {"daydiscussion", true, 0},    // a hand mute, undone
        {"roleassignment", false, 1},  // the microphone alone changes
        {"roleassignment", true, 1},   // and a hand unmute, undone
        {"night", false, 2},           // the cover, then the microphone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phase) + (c.hand_change ? ", a hand change" : ""));
        automatic_day();
        testing::FileReplacements replaced(root.path());
        int microphone_writes = 0;
        for (int step = 1; step <= 9; ++step) {
            clock.advance(0.5);
            if (c.hand_change && step == 5) {
                auto model = obs.model();
                model->input(MICROPHONE)->muted = !model->input(MICROPHONE)->muted;
            }
            obs.clear_requests();
            worker->offer(game_state(c.phase));
            worker->pass(0.0);
            for (const std::string& write : written()) microphone_writes += write.starts_with("muted=");
        }
        EXPECT_GE(microphone_writes, 2);  // the rhythm ran
        EXPECT_EQ(replaced.of(ControlFiles::JOURNAL_FILE), c.journal_writes);
        EXPECT_EQ(replaced.of(ControlFiles::CONFIG_FILE), 0);
        const json expected = journal_file()["expected"];
        EXPECT_EQ(canonical_json(expected), canonical_json(worker->state().journal->at("expected")));
        for (const char* property : {"muted", "cover", "grayscale"})
            EXPECT_EQ(expected[property], managed()[property]) << property;
    }
}

TEST_F(CueCycleTest, ManualModeNeverRewritesTheMicrophone) {
    prepared_worker();
    send("night", json{{"mode", "closed"}});
    ASSERT_EQ(written(), (Strings{"cover=true", "muted=true"}));
    obs.clear_requests();
    for (int step = 0; step < 10; ++step) {
        clock.advance(0.5);
        worker->offer(game_state("night"));
        worker->pass(0.0);
    }
    EXPECT_TRUE(written().empty());
}

TEST_F(CueCycleTest, AnotherSceneOnProgramBlocksWithoutWritesUntilThePreparedSceneIsBack) {
    automatic_day();
    obs.model()->program_scene = testing::OTHER_SCENE;
    EXPECT_TRUE(phase("night").empty());
    // Reaches the next check. It fails like the first one, yet the text about the other scene is
    // posted once.
    clock.advance(2.0);
    EXPECT_TRUE(phase("night").empty());
    obs.model()->program_scene = SCENE;
    // Returning to the scene is not enough by itself; the pass looks again when the interval has
    // run out.
    clock.advance(2.0);
    EXPECT_EQ(phase("night"), (Strings{"cover=true", "muted=true"}));
    EXPECT_EQ(texts(), (Strings{"В эфире другая сцена. Выберите подготовленный стол в OBS; Авто ожидает",
                                "Связь восстановлена. Авто продолжает управление", MUTED_BY_PHASE}));
}

TEST_F(CueCycleTest, GameStatesFromPollsBegunBeforeAReconnectionAreIgnored) {
    automatic_day();
    obs.drop_connections();
    worker->offer(game_state("daydiscussion"));
    worker->pass(0.0);  // the lost connection is noticed
    EXPECT_TRUE(worker->state().obs_waiting);
    worker->pass(0.0);  // reconnected: waits for a new poll
    ASSERT_FALSE(worker->state().obs_waiting);
    EXPECT_TRUE(worker->state().waiting);
    EXPECT_EQ(texts(), (Strings{"Нет связи с OBS. Авто продолжит само после проверки источников"}));

    obs.clear_requests();
    worker->offer(game_state("night"), 0, clock.now() - 0.1);
    worker->pass(0.0);
    EXPECT_FALSE(worker->state().latest);
    EXPECT_TRUE(written().empty());

    clock.advance(0.5);
    worker->offer(game_state("night"), 0, clock.now() - 0.1);
    worker->pass(0.0);
    EXPECT_EQ(written(), (Strings{"cover=true", "muted=true"}));
    EXPECT_EQ(texts().at(1), "Связь восстановлена. Авто продолжает управление");
}

TEST_F(CueCycleTest, ALostAcknowledgementIsSettledByReadingOBSBack) {
    struct Case {
        const char* name;
        bool reached;         // OBS carried the mute out
        bool volume_changed;  // and something else changed meanwhile
        bool recorded;
    };
    const Case cases[] = {{"reached", true, false, true},
                          {"never reached", false, false, false},
                          {"reached with another change", true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        automatic_day();
        obs.fault("SetInputMute", testing::FakeObsServer::Fault::drop, 0, 1);
        EXPECT_EQ(phase("roleassignment"), (Strings{"muted=true"}));
        EXPECT_EQ(worker->state().pending_write, std::pair(std::string("muted"), true));
        EXPECT_TRUE(worker->state().obs_waiting);
        {
            auto model = obs.model();
            if (!c.reached) model->input(MICROPHONE)->muted = false;
            if (c.volume_changed) model->input(MICROPHONE)->volume_mul = 0.5;
        }
        worker->pass(0.0);  // reconnects
        ASSERT_FALSE(worker->state().obs_waiting);
        clock.advance(0.5);
        worker->offer(game_state("roleassignment"));
        obs.clear_requests();
        worker->recover_write();
        EXPECT_TRUE(written().empty());
        EXPECT_FALSE(worker->state().pending_write);
        EXPECT_EQ(journal_file()["expected"]["muted"], c.recorded);

        // The current phase, applied afresh.
        worker->pass(0.0);
        EXPECT_EQ(written(), (Strings{"muted=true"}));
        EXPECT_EQ(journal_file()["expected"]["muted"], true);
    }
}

TEST_F(CueCycleTest, StandbyWithoutAPictureShowsTheBuiltInWaitingImage) {
    use_artwork_cache();
    automatic_worker("waiting");
    worker->pass(0.0);
    const std::string digest = sha256_hex("\xFF\xD8\xFF waiting image");
    {
        auto model = obs.model();
        auto* input = model->input(artwork());
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->settings["file"], path_to_utf8(cache->directory() / (digest + ".jpg")));
    }
    EXPECT_EQ(worker->artwork_hash(), digest);
    EXPECT_EQ(canonical_json(managed()),
              canonical_json(json{{"muted", true}, {"cover", true}, {"artwork", true}, {"grayscale", false}}));
    EXPECT_EQ(journal_file()["expected"]["artwork"], true);
}

TEST_F(CueCycleTest, ANightWhosePictureIsStillDownloadingShowsTheDarkScreenAlone) {
    use_artwork_cache();
    automatic_day();
    json night = game_state("night");
    night["design"] = json{{"nightImageUrl", "/assets/broadcast-covers/0d5a6f1e-3c1b-4b8e-9a57-1f2e3d4c5b6a/" +
                                                 std::string(64, 'a') + ".jpg"}};
    worker->offer(night);
    worker->pass(0.0);
    EXPECT_EQ(written(), (Strings{"cover=true", "muted=true"}));
    EXPECT_EQ(obs.model()->input(artwork()), nullptr);
    EXPECT_FALSE(worker->artwork_hash());
}

// What became of the cue's picture in the cache by the time the cue is applied.
enum class Picture { verified, not_ready, failed };

struct ArtworkCase {
    const char* name;
    const char* phase;  // "waiting" is a standby, "night" a closed night
    Picture picture;
    const char* on_air;  // "club", "waiting" (the built-in waiting image) or "" (the dark screen alone)
};

void PrintTo(const ArtworkCase& c, std::ostream* out) {
    *out << c.name;
}

class CueArtworkTest : public CueCycleTest, public ::testing::WithParamInterface<ArtworkCase> {
protected:
    // The picture over the night screen, by the digest its file is named after; "" when hidden.
    std::string on_air() {
        auto model = obs.model();
        const auto items = model->items_of(SCENE, artwork());
        if (items.empty() || !items.front()->enabled) return "";
        return path_to_utf8(path_from_utf8(model->input(artwork())->settings["file"].get<std::string>()).stem());
    }
    void apply(const json& state) {
        worker->offer(state);
        worker->pass(0.0);
    }

    // Serves the cues' pictures: the covers of its club's design.
    testing::ClubSimulator club;
};

// Coming from a standby that showed the waiting image: a standby shows the waiting image until its
// own picture is verified, a night shows the dark screen alone; either shows the club's picture the
// pass after it is verified.
TEST_P(CueArtworkTest, ACuesPictureIsShownOnlyOnceVerifiedAndOnlyAStandbyFallsBackToTheWaitingImage) {
    const ArtworkCase& c = GetParam();
    const std::string waiting = sha256_hex("\xFF\xD8\xFF waiting image");
    use_artwork_cache(club.origin());
    automatic_worker("waiting");
    worker->pass(0.0);
    ASSERT_EQ(on_air(), waiting);

    const bool standby = std::string(c.phase) == "waiting";
    const std::string address = club.cover(standby ? "standby" : "night");
    const std::string picture = testing::cover_digest(address);
    // A picture that is not ready is a download the club holds back; a failed one is another picture
    // than its address names.
    club.command(c.picture == Picture::verified    ? "covers ok"
                 : c.picture == Picture::not_ready ? "covers stall"
                                                   : "covers wrong-digest");
    json state = game_state(c.phase);
    state["design"] = json{{standby ? "standbyImageUrl" : "nightImageUrl", address}};
    worker->offer(state);
    const bool reached =
        c.picture == Picture::verified ? artwork_told(ArtworkCache::CACHED, picture)
        : c.picture == Picture::not_ready
            ? testing::eventually([&] { return !club.status()["coverRequests"].empty(); }, std::chrono::seconds(30))
            : artwork_told(ArtworkCache::UNAVAILABLE, picture);
    ASSERT_TRUE(reached);
    apply(state);
    const std::string expected = c.on_air == std::string("club") ? picture : c.on_air[0] ? waiting : "";
    EXPECT_EQ(on_air(), expected) << ::testing::PrintToString(texts());
    EXPECT_TRUE(managed()["cover"]);
    EXPECT_TRUE(managed()["muted"]);
    EXPECT_EQ(journal_file()["expected"]["artwork"], !expected.empty());
    if (c.picture == Picture::verified) return;

    // The picture is verified after all: a held download gives up first, and the next try, after the
    // retry time, gets the right picture.
    ASSERT_TRUE(artwork_told(ArtworkCache::UNAVAILABLE, picture));
    club.command("covers ok");
    cache_clock->advance(ArtworkCache::RETRY_SECONDS);
    ASSERT_TRUE(artwork_told(ArtworkCache::CACHED, picture));
    apply(state);
    EXPECT_EQ(on_air(), picture) << ::testing::PrintToString(texts());
    EXPECT_TRUE(managed()["cover"]);
}

INSTANTIATE_TEST_SUITE_P(StandbyAndNight, CueArtworkTest,
                         ::testing::Values(ArtworkCase{"StandbyVerified", "waiting", Picture::verified, "club"},
                                           ArtworkCase{"StandbyNotReady", "waiting", Picture::not_ready, "waiting"},
                                           ArtworkCase{"StandbyFailed", "waiting", Picture::failed, "waiting"},
                                           ArtworkCase{"NightVerified", "night", Picture::verified, "club"},
                                           ArtworkCase{"NightNotReady", "night", Picture::not_ready, ""},
                                           ArtworkCase{"NightFailed", "night", Picture::failed, ""}),
                         [](const ::testing::TestParamInfo<ArtworkCase>& test) { return test.param.name; });

// A preparation adopts the picture that an earlier run left in the scene; a night whose own picture
// has no verified copy does not show it.
TEST_F(CueCycleTest, APictureAdoptedAtPreparationIsNotShownForANightWithoutItsOwnPicture) {
    use_artwork_cache();
    connect();
    existing_artwork(std::filesystem::canonical(picture("\xFF\xD8\xFF waiting image")));
    automatic_worker("daydiscussion");
    ASSERT_TRUE(control->artwork_hash());
    worker->pass(0.0);

    json night = game_state("night");
    const std::string digest(64, 'b');
    night["design"] =
        json{{"nightImageUrl", "/assets/broadcast-covers/0d5a6f1e-3c1b-4b8e-9a57-1f2e3d4c5b6a/" + digest + ".jpg"}};
    worker->offer(night);
    ASSERT_TRUE(artwork_told(ArtworkCache::UNAVAILABLE, digest));
    obs.clear_requests();
    worker->offer(night);
    worker->pass(0.0);
    EXPECT_EQ(written(), (Strings{"cover=true", "muted=true"}));
    EXPECT_FALSE(managed()["artwork"]);
}

TEST_F(CueCycleTest, TheFreshnessLineIsPostedWhenItChanges) {
    connect();
    make_worker();
    json stale = game_state("night");
    stale["acceptedAtMs"] = 1700000000500LL - 20000;
    struct Step {
        json state;
        std::optional<std::string> line;
    };
    const Step steps[] = {
        {game_state("night"), "Свежие данные игры получены"},
        {game_state("daydiscussion"), std::nullopt},
        {stale, "Данные судьи устарели; ручное управление доступно"},
        {nullptr, std::nullopt},
        {game_state("night"), "Свежие данные игры получены"},
        {nullptr, "Нет свежих данных судьи; ручное управление доступно"},
        {game_state("bonus"), std::nullopt},  // a phase of no kind is never fresh
    };
    for (const auto& step : steps) {
        clear_statuses();
        worker->offer(step.state);
        if (step.line)
            EXPECT_EQ(statuses(), (std::vector<json>{json{{"gameText", *step.line}}})) << step.state;
        else
            EXPECT_TRUE(statuses().empty()) << step.state;
    }
}

}  // namespace
}  // namespace lumarest
