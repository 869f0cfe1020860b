/*
 * Sends operator commands (discover, prepare, night, day, mute, auto) to a session worker and
 * checks the OBS writes, the status texts and the journal file that result. The journal ties the
 * commands together: its baseline is the state a day returns to, and its expected values are what
 * the program last set, so a differing OBS value counts as the operator's own change and is kept.
 * Most cases prepare a worker, enter a night, alter OBS by hand or restart, and then ask for the
 * day.
 */
#include <gtest/gtest.h>

#include "control/session_fixture.h"
#include "core/files.h"

namespace lumarest {
namespace {

using testing::CAMERA;
using testing::MICROPHONE;
using testing::OTHER_SCENE;
using testing::SCENE;
using testing::SessionFixture;
using Strings = std::vector<std::string>;

// A day ends with this text whenever no club artwork was prepared, even if the operator touched
// nothing; the missing artwork is reported as a kept change.
constexpr const char* NO_ARTWORK_KEPT = "Изменения OBS сохранены: заставка клуба";
constexpr const char* NIGHT_CONFIRMED = "OBS подтвердил ночь";

// The defaults match the prepared sources, so passing another camera is what makes it a different
// selection.
json selection(const std::string& camera = CAMERA) {
    return json{{"scene", SCENE}, {"camera", camera}, {"microphone", MICROPHONE}};
}

json day_state() {
    return json{{"muted", false}, {"cover", false}, {"artwork", false}, {"grayscale", false}};
}

class OperatorCommandsTest : public SessionFixture {
protected:
    // Throws if the night was not confirmed, so that a test does not go on from a wrong state.
    // Clearing both records afterwards leaves written() and texts() with only what the next
    // command causes.
    void night(const std::string& mode = "closed") {
        send("night", json{{"mode", mode}});
        if (texts().back() != NIGHT_CONFIRMED) throw std::runtime_error("no night: " + texts().back());
        obs.clear_requests();
        clear_statuses();
    }
};

TEST_F(OperatorCommandsTest, DiscoveryListsCamerasAndMicrophonesButNeitherCardsNorNightScreen) {
    prepared_worker();
    control->prepare_artwork(picture("club"));
    {
        auto model = obs.model();
        model->add_input("Табло", "color_source_v3");
        model->add_item(SCENE, "Табло");
    }
    obs.clear_requests();
    send("discover", json{{"scene", SCENE}});
    // The artwork is offered as a camera while the night screen and the cards are not, and the
    // camera also appears among the microphones.
    const json expected{{"text", "Выберите камеру и микрофон. Эфир не изменён"},
                        {"cameras", json{CAMERA, artwork(), "Табло"}},
                        {"microphones", json{CAMERA, MICROPHONE}},
                        {"auto", false}};
    EXPECT_EQ(statuses().back().dump(), expected.dump());
    EXPECT_TRUE(written().empty());
    // Every input but the cards (a browser source) is asked once.
    EXPECT_EQ(obs.count("GetInputMute"), 5);
}

TEST_F(OperatorCommandsTest, AnOutstandingNightKeepsItsJournalAndRefusesOtherSources) {
    {
        auto model = obs.model();
        model->add_input("Камера 2", "ffmpeg_source");
        model->add_item(SCENE, "Камера 2");
    }
    prepared_worker();
    night();
    // Both files are kept as raw text, so the later comparisons catch any change in content.
    const std::string journal = read_file(root / ControlFiles::JOURNAL_FILE);
    const std::string config = read_file(root / ControlFiles::CONFIG_FILE);

    send("prepare", selection("Камера 2"));
    EXPECT_EQ(texts(),
              (Strings{MANUAL_TEXT, "Нажмите «День / вернуть» для прежних источников, затем подготовьте новые"}));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(read_file(root / ControlFiles::JOURNAL_FILE), journal);
    EXPECT_EQ(read_file(root / ControlFiles::CONFIG_FILE), config);

    // The same sources are accepted during a night, but the journal must stay as it was: a
    // baseline taken now would record the muted, covered state as the day, and the day command
    // would then restore the night.
    send("prepare", selection());
    EXPECT_EQ(texts().back(), "Управление подготовлено. Режим Ручной; эфир сохранён");
    EXPECT_EQ(read_file(root / ControlFiles::JOURNAL_FILE), journal);

    send("day");
    EXPECT_EQ(texts().back(), NO_ARTWORK_KEPT);
    EXPECT_EQ(canonical_json(managed()), canonical_json(day_state()));
}

TEST_F(OperatorCommandsTest, PreparingAfterTheDayStartsAJournalFromTheCurrentState) {
    prepared_worker();
    night();
    send("day");
    // With no night outstanding, the state found in OBS is taken as the new day, so a microphone
    // muted by hand goes into both baseline and expected.
    obs.model()->input(MICROPHONE)->muted = true;
    send("prepare", selection());
    const json journal = journal_file();
    EXPECT_EQ(journal["baseline"]["muted"], true);
    EXPECT_EQ(canonical_json(journal["baseline"]), canonical_json(journal["expected"]));
}

TEST_F(OperatorCommandsTest, ANightWhileAnotherSceneIsOnProgramIsRefusedAfterRefreshingTheBaseline) {
    prepared_worker();
    obs.model()->program_scene = OTHER_SCENE;
    send("night", json{{"mode", "closed"}});
    EXPECT_EQ(texts().back(), "В эфире другая сцена. Ночь не включена; эфир сохранён");
    EXPECT_TRUE(written().empty());
    // The refusal still updates the journal: the baseline now names the other scene as the
    // program.
    EXPECT_EQ(journal_file()["baseline"]["program"], OTHER_SCENE);
    EXPECT_EQ(canonical_json(managed()), canonical_json(day_state()));
}

TEST_F(OperatorCommandsTest, AHandUnmuteBeforeASecondNightBecomesPartOfTheDay) {
    obs.model()->input(MICROPHONE)->muted = true;  // the day's microphone is off
    prepared_worker();
    night();
    obs.model()->input(MICROPHONE)->muted = false;  // the operator, by hand
    send("night", json{{"mode", "closed"}});
    // The cover is still on from the first night, so only the microphone is written. The baseline
    // goes from muted to unmuted here, which is why the day below ends with the microphone on.
    EXPECT_EQ(written(), (Strings{"muted=true"}));
    EXPECT_EQ(journal_file()["baseline"]["muted"], false);
    send("day");
    EXPECT_EQ(canonical_json(managed()), canonical_json(day_state()));
}

TEST_F(OperatorCommandsTest, TheDayKeepsAndNamesWhatTheOperatorChangedDuringANight) {
    prepared_worker();
    night();
    obs.model()->input(MICROPHONE)->muted = false;
    send("day");
    // The journal expects muted=true but OBS reports false, so the day leaves the microphone
    // alone, lifts only the cover and names the microphone in its text.
    EXPECT_EQ(written(), (Strings{"cover=false"}));
    EXPECT_EQ(texts().back(), "Изменения OBS сохранены: микрофон, заставка клуба");
    EXPECT_EQ(statuses().back()["auto"], false);
}

TEST_F(OperatorCommandsTest, ADayAfterARestartWorksFromTheJournalAloneAndReattaches) {
    prepared_worker();
    night("open");
    connect();  // a new run of the program: a new client, an unprepared adapter
    make_worker();
    // Confirms that the adapter holds no sources yet, so the day that follows can only work from
    // the journal on disk; it then binds them again, which lets automatic mode start without
    // another preparation.
    ASSERT_FALSE(control->binding());
    send("day");
    EXPECT_EQ(written(), (Strings{"muted=false", "grayscale=false"}));
    EXPECT_EQ(texts().back(), NO_ARTWORK_KEPT);
    EXPECT_EQ(canonical_json(managed()), canonical_json(day_state()));
    EXPECT_TRUE(control->binding());
    send("auto", json{{"mode", "game"}});
    EXPECT_TRUE(worker->state().automatic);
}

TEST_F(OperatorCommandsTest, ADayWithTheNightScreenDeletedRestoresTheRestAndAsksForAPreparation) {
    prepared_worker();
    night();
    // Deletes the input itself, not just its scene item. The day can still restore the microphone
    // and record it, but it cannot bind the sources again, hence the request to prepare.
    obs.model()->remove_input(cover());
    send("day");
    EXPECT_EQ(written(), (Strings{"muted=false"}));
    EXPECT_EQ(texts(), (Strings{MANUAL_TEXT, "Изменения OBS сохранены: заставка клуба, ночной экран",
                                "День восстановлен. Нажмите «Подготовить управление» для восстановления экранов"}));
    EXPECT_FALSE(control->binding());
    EXPECT_EQ(journal_file()["expected"]["muted"], false);
}

TEST_F(OperatorCommandsTest, ADayWithTheClubArtworkConfirmsTheDay) {
    prepared_worker();
    control->prepare_artwork(picture("club"));
    // Prepared again after the picture was added, so the night and the day both handle the
    // artwork.
    send("prepare", selection());
    night();
    EXPECT_EQ(managed()["artwork"], true);
    send("day");
    // The cover is lifted last, so the camera is not revealed until the microphone and the artwork
    // are back in their day state.
    EXPECT_EQ(written(), (Strings{"muted=false", "artwork=false", "cover=false"}));
    EXPECT_EQ(texts().back(), "OBS подтвердил день");
}

// Unlike a night, a manual mute is not refused when another scene is on program. It changes
// baseline as well as expected, so a later day would keep it.
TEST_F(OperatorCommandsTest, AManualMuteWritesEvenWithAnotherSceneOnProgramAndBecomesPartOfTheDay) {
    prepared_worker();
    obs.model()->program_scene = OTHER_SCENE;
    send("mute", json{{"muted", true}});
    EXPECT_EQ(written(), (Strings{"muted=true"}));
    EXPECT_EQ(texts().back(), "Микрофон отключён вручную");
    const json journal = journal_file();
    EXPECT_EQ(journal["baseline"]["muted"], true);
    EXPECT_EQ(journal["expected"]["muted"], true);
    send("mute", json{{"muted", false}});
    EXPECT_EQ(texts().back(), "Микрофон включён вручную");
}

// A connected worker that was never prepared has no baseline to return to, so the day answers with
// the not-prepared text.
TEST_F(OperatorCommandsTest, ADayWithoutAJournalNeedsAPreparation) {
    connect();
    make_worker();
    send("day");
    EXPECT_EQ(texts().back(), NOT_PREPARED_TEXT);
}

}  // namespace
}  // namespace lumarest
