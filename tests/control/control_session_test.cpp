/*
 * Checks the worker that turns commands, game states and passing time into modes, status messages,
 * files and writes to OBS. Most tests step it by hand: command() queues, offer() supplies a game
 * state, and pass() or a fixture helper does the work, while the test moves the clock. The last
 * two start a session that runs on its own and synchronise with it through a promise or by polling
 * its state. The epoch in that state rises when a command is accepted or the session is closed,
 * and work begun under an older epoch must not write.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "control/session_fixture.h"
#include "core/errors.h"
#include "core/files.h"
#include "support/eventually.h"

namespace lumarest {
namespace {

using testing::CAMERA;
using testing::game_state;
using testing::MICROPHONE;
using testing::OTHER_SCENE;
using testing::SCENE;
using testing::SessionFixture;

constexpr const char* WAITING_TEXT = "Ожидаем связь с игрой. Авто продолжит само; звук и камера сохранены";
constexpr const char* REFUSED_IN_AUTO = "Для ручного управления нажмите «Ручной»";
constexpr const char* UNEXPECTED_TEXT = "Не удалось проверить OBS. Ручной режим; текущие настройки сохранены";

class ControlSessionTest : public SessionFixture {};

// One posted status as the tests expect it. The flag is the mode that holds once the status is
// posted: a button refused in automatic mode carries true, the switch to manual carries false.
json status(const std::string& text, bool automatic) {
    return json{{"text", text}, {"auto", automatic}};
}

// ---- files --------------------------------------------------------------------------------------

TEST_F(ControlSessionTest, DamagedFilesAreReportedOnceAndNeverRewritten) {
    struct Case {
        const char* file;
        const char* text;
    };
    // The rows cover a schema number that is not supported, text that is not JSON, JSON of the
    // wrong shape, bytes that are not UTF-8, and a schema given as a string instead of a number.
    const Case cases[] = {
        {ControlFiles::JOURNAL_FILE, R"({"schema": 2, "binding": {}, "baseline": {}, "expected": {}})"},
        {ControlFiles::JOURNAL_FILE, "{not json"},
        {ControlFiles::JOURNAL_FILE, "[1, 2]"},
        {ControlFiles::JOURNAL_FILE, "\xff\xfe{}"},
        {ControlFiles::CONFIG_FILE, "\"камера\""},
        {ControlFiles::CONFIG_FILE, R"({"schema": "1", "scene": "x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.text);
        // Both files go, so damage left by the previous row cannot be what this row reports.
        std::filesystem::remove(root / ControlFiles::JOURNAL_FILE);
        std::filesystem::remove(root / ControlFiles::CONFIG_FILE);
        replace_file(root / c.file, c.text);
        connect();
        clear_statuses();
        make_worker();
        EXPECT_TRUE(worker->state().storage_error);
        EXPECT_EQ(statuses(), (std::vector<json>{status(DAMAGED_TEXT, false)}));

        for (const char* action : {"prepare", "discover", "auto", "night", "day", "mute"}) {
            clear_statuses();
            send(action, json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
            // Each command first switches to manual and then reports the damage. That includes
            // "auto", which must not start without a readable journal.
            EXPECT_EQ(statuses(), (std::vector<json>{status(MANUAL_TEXT, false), status(DAMAGED_COMMAND_TEXT, false)}))
                << action;
        }
        // Compared byte for byte, so the damaged file is still there for someone to inspect or
        // restore. The other file must not appear either, even though "prepare" was sent with
        // valid sources.
        EXPECT_EQ(read_file(root / c.file), c.text);
        EXPECT_FALSE(std::filesystem::exists(root / (std::string(c.file) == ControlFiles::JOURNAL_FILE
                                                         ? ControlFiles::CONFIG_FILE
                                                         : ControlFiles::JOURNAL_FILE)));
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(ControlSessionTest, AbsentAndEmptyFilesGiveNoJournalAndNoStatus) {
    connect();
    make_worker();
    EXPECT_FALSE(worker->state().journal);
    EXPECT_EQ(canonical_json(worker->state().config), "{}");
    EXPECT_TRUE(statuses().empty());

    // An empty object counts as no journal, not as a damaged one. The settings below carry no
    // schema and are accepted too; it is a schema of the wrong type that is refused.
    replace_file(root / ControlFiles::JOURNAL_FILE, "{}");
    replace_file(root / ControlFiles::CONFIG_FILE, R"({"scene": "Игра «Финал»", "camera": "К", "microphone": "М"})");
    // The files are read when a worker is made, so a second worker is needed to see them.
    make_worker();
    EXPECT_FALSE(worker->state().storage_error);
    EXPECT_FALSE(worker->state().journal);
    EXPECT_EQ(worker->state().config["camera"], "К");
    EXPECT_TRUE(statuses().empty());
}

TEST_F(ControlSessionTest, PreparationWritesBothFilesInTheirTextForm) {
    prepared_worker();
    const std::string config = read_file(root / ControlFiles::CONFIG_FILE);
    EXPECT_EQ(config, R"({"scene": "Игра «Финал»", "camera": "Камера стола", "microphone": "Микрофон судьи"})");
    const std::string journal = read_file(root / ControlFiles::JOURNAL_FILE);
    EXPECT_TRUE(journal.starts_with(R"({"schema": 1, "binding": {"scene": "Игра «Финал»", "camera": "Камера стола", )"))
        << journal;
    EXPECT_NE(journal.find(R"(, "baseline": {"muted": false, "volume": 1.0, "cover": false, )"), std::string::npos);
    EXPECT_EQ(journal.find('\n'), std::string::npos);
    // Parsing and writing again must give the same bytes, so key order, spacing and number form
    // such as 1.0 all survive a round trip.
    EXPECT_EQ(write_json(parse_json(journal), JsonStyle::spaced_raw()), journal);
    // The temporary files must be gone once preparation has succeeded.
    for (const char* left : {"control-journal.tmp", "control-config.tmp"})
        EXPECT_FALSE(std::filesystem::exists(root / left));
    EXPECT_EQ(worker->state().config["camera"], CAMERA);
}

// ---- commands and modes -------------------------------------------------------------------------

TEST_F(ControlSessionTest, ManualButtonsAreRefusedInAutomaticModeAndTheRestEndIt) {
    struct Case {
        const char* action;
        bool refused;
    };
    // Night, day and mute would compete with the automation for the same properties, so they are
    // refused while it runs. The others end automatic mode, "auto" included, until the queued
    // command is carried out.
    const Case cases[] = {{"night", true},     {"day", true},     {"mute", true},
                          {"discover", false}, {"manual", false}, {"auto", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        automatic_worker("daydiscussion");
        const long long epoch = worker->state().epoch;
        // Only queued, not run, so the pending count and the mode show what accepting the command
        // does by itself.
        worker->command(c.action, json{{"scene", SCENE}});
        if (c.refused) {
            EXPECT_EQ(statuses(), (std::vector<json>{status(REFUSED_IN_AUTO, true)}));
            EXPECT_TRUE(worker->state().automatic);
            EXPECT_EQ(worker->state().pending_commands, 0u);
            // An unchanged epoch means that a refused button does not cancel work the automation
            // has under way.
            EXPECT_EQ(worker->state().epoch, epoch);
        } else {
            EXPECT_EQ(statuses(), (std::vector<json>{status(MANUAL_TEXT, false)}));
            EXPECT_FALSE(worker->state().automatic);
            EXPECT_EQ(worker->state().pending_commands, 1u);
            EXPECT_GT(worker->state().epoch, epoch);
        }
    }
}

TEST_F(ControlSessionTest, ACommandQueuedBeforeALaterManualIsCancelled) {
    prepared_worker();
    worker->command("mute", json{{"muted", true}});
    // Raises the epoch after the mute was queued, so the mute is out of date by the time the queue
    // runs.
    worker->manual("Сопряжение сброшено");
    run_commands();
    // The first text comes from queueing the mute, the second from manual(). The cancelled command
    // adds none of its own.
    EXPECT_EQ(texts(), (std::vector<std::string>{MANUAL_TEXT, "Сопряжение сброшено"}));
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(obs.model()->input(MICROPHONE)->muted);
}

TEST_F(ControlSessionTest, UnknownActionsAndUnpreparedAutoEndInManualMode) {
    connect();
    make_worker();
    send("dance");
    send("auto", json{{"mode", "game"}});
    // Each command posts the switch to manual first and its own outcome second, hence two pairs.
    EXPECT_EQ(texts(), (std::vector<std::string>{MANUAL_TEXT, "Неизвестное действие", MANUAL_TEXT, NOT_PREPARED_TEXT}));
    EXPECT_FALSE(worker->state().automatic);
}

TEST_F(ControlSessionTest, FailuresAreHandledByKindAndMode) {
    struct Case {
        // Carried as a pointer so that the exception keeps its real type on the way from the table
        // to handle_error(), which decides by that type.
        std::exception_ptr failure;
        bool automatic;
        std::string text;
        bool stays_automatic;
    };
    const auto runtime = std::make_exception_ptr(RuntimeError("Заставка не принадлежит программе. Режим Ручной"));
    const auto value = std::make_exception_ptr(ValueError("Выберите существующие камеру и микрофон"));
    const auto lost = std::make_exception_ptr(ObsUnavailable("obs_connection_lost"));
    const auto file = std::make_exception_ptr(
        std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_space_on_device)));
    // A RuntimeError or a lost connection may pass, so automatic mode waits and the text says so.
    // A ValueError or an unexpected type ends it. In the second row the ending about manual mode
    // is replaced, as it would be untrue there.
    const Case cases[] = {
        {runtime, false, "Заставка не принадлежит программе. Режим Ручной", false},
        {runtime, true, "Заставка не принадлежит программе. Авто ожидает проверки источников", true},
        {value, false, "Выберите существующие камеру и микрофон", false},
        {value, true, "Выберите существующие камеру и микрофон", false},
        {lost, false, "Нет связи с OBS. Ручной режим сохранён", false},
        {lost, true, "Нет связи с OBS. Авто продолжит само после проверки источников", true},
        {file, false, UNEXPECTED_TEXT, false},
        {file, true, UNEXPECTED_TEXT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + (c.automatic ? " (auto)" : ""));
        if (c.automatic)
            automatic_worker("daydiscussion");
        else
            prepared_worker();
        worker->handle_error(c.failure);
        EXPECT_EQ(statuses(), (std::vector<json>{status(c.text, c.stays_automatic)}));
        EXPECT_EQ(worker->state().automatic, c.stays_automatic);
    }
}

TEST_F(ControlSessionTest, TheSameRunTimeErrorInAutomaticModeIsPostedOnceAndRetriedEvery2Seconds) {
    automatic_worker("daydiscussion");
    obs.model()->program_scene = OTHER_SCENE;
    const std::string text = "В эфире другая сцена. Выберите подготовленный стол в OBS; Авто ожидает";
    int snapshots = 0;
    // Twelve passes half a second apart cover 0 to 5.5 seconds. Retries fall at 0, 2 and 4; the
    // next would be at 6, outside the loop.
    for (int i = 0; i < 12; ++i) {
        const int before = obs.count("GetSourceFilter");
        // Offered anew on each pass so that the cue does not go stale, which would bring in the
        // waiting status instead.
        worker->offer(game_state("daydiscussion"));
        worker->pass(0.0);
        // Counts passes that took a snapshot, not requests, so the result does not depend on how
        // often one snapshot reads the filter.
        if (obs.count("GetSourceFilter") > before) ++snapshots;
        clock.advance(0.5);
    }
    EXPECT_EQ(texts(), (std::vector<std::string>{text}));
    EXPECT_EQ(worker->state().blocked, text);
    EXPECT_TRUE(worker->state().automatic);
    EXPECT_EQ(snapshots, 3);  // at 0, 2 and 4 seconds
    EXPECT_TRUE(writes().empty());
}

TEST_F(ControlSessionTest, AutomaticModeWaitsForTheGameWhenTheCueGoesStale) {
    automatic_worker("daydiscussion");
    worker->pass(0.0);
    clear_statuses();
    obs.clear_requests();
    // Half a second past the grace period, with no new game state offered in between.
    clock.advance(CONTACT_GRACE_SECONDS + 0.5);
    worker->pass(0.0);
    // A second pass while still waiting must not post the status again.
    worker->pass(0.0);
    EXPECT_EQ(statuses(), (std::vector<json>{status(WAITING_TEXT, true)}));
    EXPECT_TRUE(worker->state().automatic);
    // Waiting is a condition within automatic mode, which stays on. That is why the next offer
    // resumes control without a command.
    EXPECT_TRUE(worker->state().waiting);
    EXPECT_TRUE(writes().empty());

    worker->offer(game_state("daydiscussion"));
    worker->pass(0.0);
    EXPECT_FALSE(worker->state().waiting);
    EXPECT_EQ(texts().at(1), "Связь восстановлена. Авто продолжает управление");
}

// ---- the worker ---------------------------------------------------------------------------------

TEST_F(ControlSessionTest, CloseCancelsAWriteInFlightAndEndsTheWorker) {
    prepared_worker();
    start_session();
    std::promise<void> reached;
    // Lets the hook act on the first read alone; setting the promise a second time would throw.
    std::atomic<bool> first{true};
    // Taken before the command. The command raises the epoch by one and close() raises it again,
    // so a value above epoch + 1 tells the hook that the close has registered.
    const long long epoch = session->state().epoch;
    // The mute's identity check reads the input list; the session is closed while OBS holds it.
    obs.on_request("GetInputList", [&](testing::FakeObsModel&, const json&) {
        if (!first.exchange(false)) return;
        reached.set_value();
        testing::eventually([&] { return session->state().epoch > epoch + 1; });
    });
    session->command("mute", json{{"muted", true}});
    // Waits until OBS holds the check, so that close() arrives with the write truly under way and
    // not still in the queue.
    reached.get_future().wait();
    session->close();
    // The hook refers to local variables of this test, so it is removed before they go out of
    // scope.
    obs.on_request("GetInputList", {});

    EXPECT_EQ(texts().back(), CLOSED_TEXT);
    // The identity check was answered, but by then the epoch had moved on, so the write that would
    // follow is not sent.
    EXPECT_EQ(obs.count("SetInputMute"), 0);
    EXPECT_FALSE(obs.model()->input(MICROPHONE)->muted);
}

TEST_F(ControlSessionTest, AChangedPhaseInAutomaticModeWakesTheWorkerAtOnce) {
    automatic_worker("daydiscussion");
    // Without the early wake this worker would wait an hour between passes.
    start_session(3600.0);
    session->offer(game_state("daydiscussion"));
    session->command("auto", json{{"mode", "game"}});
    // Waits until the day phase has been applied, so that the next offer is a change of phase and
    // not the first one.
    ASSERT_TRUE(testing::eventually([&] { return session->state().applied.has_value(); }));
    session->offer(game_state("night"));
    EXPECT_TRUE(testing::eventually([&] { return managed()["cover"] == true && managed()["muted"] == true; }));
}

}  // namespace
}  // namespace lumarest
