// The control session against the OBS Studio 30 of the suite (obs-websocket 5.5, with persistent
// IDs), with faults injected: a mute lost on a cut connection (after OBS got it or before) and OBS
// restarted, the program killed during a night, the program killed while it saves its journal.

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include <QProcess>

#include <gtest/gtest.h>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "control/control_session.h"
#include "control/control_worker.h"
#include "control/owned_objects.h"
#include "core/ascii.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/json_values.h"
#include "core/sha256.h"
#include "obs/obs_adapter.h"
#include "obs/real/obs_relay.h"
#include "support/club_game_link.h"
#include "support/club_simulator.h"
#include "support/eventually.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::ObsOperatorClient;
using testing::RealObs;
using testing::TempDir;

const std::string SCENE = "Игра «Финал»";
const std::string CAMERA = "Камера стола";
const std::string MICROPHONE = "Микрофон судьи";
constexpr const char* RENDERER = "http://127.0.0.1:41001/cap/";

// The clock fields are fixed: serverNowMs is 500 ms past acceptedAtMs, so by the server's own
// times the state is half a second old in each record built here.
json game_state(const std::string& phase) {
    return json{
        {"gameId", 5001}, {"broadcastVersion", 4}, {"serverNowMs", 1700000000500LL}, {"acceptedAtMs", 1700000000000LL},
        {"phase", phase}, {"nightMode", "closed"}};
}

// A child process, killed by its PID when the test is over.
struct Child {
    QProcess process;
    ~Child() {
        // For a process that is not running, processId() is 0, and kill(0, SIGKILL) would hit the
        // whole process group of the test itself.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(10000);
        }
    }
    void start(const QStringList& arguments) {
        // The child's error output goes to the test's own, while its standard output stays on the
        // pipe that says() reads.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromUtf8(CONTROL_SESSION_CHILD), arguments);
        if (!process.waitForStarted(10000)) throw std::runtime_error("the child did not start");
    }
    // Waits for `line` on its output.
    bool says(const QByteArray& line, std::chrono::seconds limit) {
        // Output can arrive in pieces, so it is gathered here and searched as a whole. The wait
        // also ends when the child exits. The last check then decides: a child that printed the
        // line and ended counts as true, one that died silently as false.
        QByteArray seen;
        return eventually(
                   [&] {
                       // No Qt event loop runs here, so this call is what moves the child's output
                       // into the buffer. Its 50 ms also pace the polling.
                       process.waitForReadyRead(50);
                       seen += process.readAllStandardOutput();
                       return seen.contains(line) || process.state() == QProcess::NotRunning;
                   },
                   limit) &&
               seen.contains(line);
    }
    void kill() {
        ::kill(pid_t(process.processId()), SIGKILL);
        // Waiting until the child is gone means that nothing writes to its storage any more when
        // the test reads it, and that the destructor finds nothing left to kill.
        process.waitForFinished(10000);
    }
};

class ControlSessionObs30 : public ::testing::Test {
protected:
    explicit ControlSessionObs30(const std::string& name = "control_session")
        : obs(name, testing::uuid_obs_release_under_test()) {
        ObsOperatorClient op(obs.port(), obs.password());
        op.call("CreateScene", json{{"sceneName", SCENE}});
        obs.create_camera(SCENE, CAMERA);
        obs.create_microphone(SCENE, MICROPHONE);
        op.call("SetCurrentProgramScene", json{{"sceneName", SCENE}});
    }

    ~ControlSessionObs30() override {
        if (game) game->close();
        if (session) session->close();
        if (worker) worker->close();
    }

    // The session's objects over a connection to `port` (OBS itself or a relay): a worker whose
    // passes the test runs, or with `start` a session running one on its thread.
    void open_session(int port, bool start = false, ArtworkCache* artwork = nullptr) {
        session.reset();
        worker.reset();
        control.reset();
        client = std::make_unique<ObsAdapter>(storage, RENDERER);
        client->connect(port, obs.password());
        control = std::make_unique<ControlObs>(*client);
        const ControlSession::Options options{.root = storage,
                                              .adapter = control.get(),
                                              .notify = [this](const json& status) { record(status); },
                                              .artwork_cache = artwork};
        if (start)
            session = ControlSession::create(options);
        else
            worker = std::make_shared<ControlWorker>(options);
    }
    // The session as the program wires it to the club: its worker running, an artwork cache on the
    // club's origin with the built-in waiting image, and the game link offering every game state.
    void follow(testing::ClubSimulator& club) {
        storage = obs.files() / "storage";  // OBS 30 reads the club's pictures from here
        std::filesystem::create_directories(storage);
        cache = std::make_unique<ArtworkCache>(storage, club.origin(), nullptr, waiting_image());
        open_session(obs.port(), true, cache.get());

        game = testing::club_game_link(club.origin(), storage);
        game->on_state(
            [this](const json& record, long long rtt) { session->offer(record, rtt, game->request_started()); });
        game->start();
    }
    static std::filesystem::path waiting_image() {
        return std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server/public/club/broadcast-renderer" /
               ArtworkCache::FALLBACK;
    }
    void record(const json& status) {
        std::lock_guard hold(texts_lock);
        texts_.push_back(text_form(status.contains("text") ? status["text"] : status["gameText"]));
    }
    std::string last_text() {
        std::lock_guard hold(texts_lock);
        return texts_.empty() ? std::string() : texts_.back();
    }
    void send(const std::string& action, const json& data = json::object()) {
        worker->command(action, data);
        while (worker->state().pending_commands > 0) worker->pass(0.0);
    }
    // The managed properties as OBS shows them.
    json observed() {
        ObsOperatorClient op(obs.port(), obs.password());
        const ControlBinding& b = *control->binding();
        const auto visible = [&](const std::string& source) {
            const int found = op.status_of("GetSceneItemId", json{{"sceneName", SCENE}, {"sourceName", source}});
            if (found != 100) return false;
            const json id =
                op.call("GetSceneItemId", json{{"sceneName", SCENE}, {"sourceName", source}})["sceneItemId"];
            return is_true(
                op.call("GetSceneItemEnabled", json{{"sceneName", SCENE}, {"sceneItemId", id}})["sceneItemEnabled"]);
        };
        return json{
            {"muted", is_true(op.call("GetInputMute", json{{"inputName", MICROPHONE}})["inputMuted"])},
            {"cover", visible(b.cover)},
            {"artwork", visible(owned_name(ARTWORK_PREFIX, b.owner))},
            {"grayscale", is_true(op.call("GetSourceFilter",
                                          json{{"sourceName", SCENE}, {"filterName", b.filter}})["filterEnabled"])}};
    }
    // What OBS shows of the microphone and the night screen.
    std::pair<bool, bool> muted_and_covered() {
        ObsOperatorClient op(obs.port(), obs.password());
        const bool muted = is_true(op.call("GetInputMute", json{{"inputName", MICROPHONE}})["inputMuted"]);
        const std::string cover = control->binding()->cover;
        const json id = op.call("GetSceneItemId", json{{"sceneName", SCENE}, {"sourceName", cover}})["sceneItemId"];
        const bool covered = is_true(
            op.call("GetSceneItemEnabled", json{{"sceneName", SCENE}, {"sceneItemId", id}})["sceneItemEnabled"]);
        return {muted, covered};
    }

    RealObs obs;
    TempDir root;
    std::filesystem::path storage = root.path();
    std::unique_ptr<ObsAdapter> client;
    std::unique_ptr<ControlObs> control;
    std::unique_ptr<ArtworkCache> cache;
    std::shared_ptr<ControlWorker> worker;
    std::shared_ptr<ControlSession> session;
    std::unique_ptr<GraphicsSession> game;  // offers to `session`: closed first
    std::mutex texts_lock;
    std::vector<std::string> texts_;
};

// A night's mute lost on a cut connection, then OBS restarted: either OBS carried it out and only its
// reply was lost, or the connection was cut before it reached OBS.
struct LostMute {
    // Becomes the suffix of the test's name, so it may hold only characters that GoogleTest
    // accepts there: letters, digits and underscores.
    const char* name;
    bool reached_obs;
};

class ControlSessionLostMute : public ControlSessionObs30, public ::testing::WithParamInterface<LostMute> {};

// The journal records the mute only when OBS shows it, and the lost write is never sent again.
TEST_P(ControlSessionLostMute, IsSettledByReadingOBSBackAfterItsRestart) {
    const bool reached = GetParam().reached_obs;
    testing::ObsRelay relay(obs.port());
    open_session(relay.port());
    send("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    ASSERT_TRUE(control->binding()) << last_text();
    worker->offer(game_state("DayDiscussion"));
    send("auto", json{{"mode", "game"}});
    ASSERT_TRUE(worker->state().automatic) << last_text();

    if (reached)
        relay.cut_after("SetInputMute");
    else
        relay.cut_before("SetInputMute");
    worker->offer(game_state("Night"));
    worker->pass(0.0);
    ASSERT_TRUE(worker->state().obs_waiting) << last_text();
    EXPECT_EQ(worker->state().pending_write, std::pair(std::string("muted"), true));
    EXPECT_EQ(muted_and_covered(), std::pair(reached, true));
    EXPECT_EQ(worker->state().journal->at("expected")["muted"], false);

    obs.stop();
    obs.start();
    relay.clear();
    ASSERT_TRUE(eventually(
        [&] {
            worker->pass(0.0);
            return !worker->state().obs_waiting;
        },
        60s, 100ms))
        << last_text();
    EXPECT_TRUE(worker->state().waiting);
    EXPECT_TRUE(worker->state().automatic);

    // A day comes from a poll begun after the reconnection.
    worker->offer(game_state("DayDiscussion"), 0, monotonic_seconds());
    worker->recover_write();
    EXPECT_FALSE(worker->state().pending_write);
    const json expected = read_json_file(root / ControlFiles::JOURNAL_FILE)["expected"];
    EXPECT_EQ(expected["muted"], reached);
    EXPECT_EQ(expected["cover"], true);

    worker->pass(0.0);
    EXPECT_EQ(muted_and_covered(), std::pair(false, false)) << last_text();
    for (const json& request : relay.requests())
        if (request["requestType"] == "SetInputMute") {
            EXPECT_EQ(request["requestData"]["inputMuted"], false);
        }
    EXPECT_GE(relay.count("SetInputMute"), 1);
}

INSTANTIATE_TEST_SUITE_P(CutConnection, ControlSessionLostMute,
                         ::testing::Values(LostMute{"ReplyLostAfterOBSGotIt", true},
                                           LostMute{"MuteLostBeforeOBSGotIt", false}),
                         [](const ::testing::TestParamInfo<LostMute>& test) { return test.param.name; });

TEST_F(ControlSessionObs30, AfterTheProgramIsKilledDuringANightTheDayIsRestoredFromTheJournalAlone) {
    {
        Child child;
        child.start({QStringLiteral("night"), QString::fromStdString(path_to_utf8(root.path())),
                     QString::number(obs.port()), QString::fromStdString(obs.password()), QString::fromStdString(SCENE),
                     QString::fromStdString(CAMERA), QString::fromStdString(MICROPHONE)});
        ASSERT_TRUE(child.says("night", 60s));
        child.kill();
    }
    open_session(obs.port());
    EXPECT_FALSE(worker->state().automatic);
    EXPECT_FALSE(control->binding());
    const json journal = *worker->state().journal;
    EXPECT_EQ(journal["expected"]["muted"], true);
    EXPECT_EQ(journal["expected"]["cover"], true);

    send("day");
    ASSERT_TRUE(control->binding()) << last_text();
    EXPECT_EQ(muted_and_covered(), std::pair(false, false));
    // The scene has no club artwork source, which is never restorable.
    EXPECT_EQ(last_text(), "Изменения OBS сохранены: заставка клуба");
    const json restored = *worker->state().journal;
    EXPECT_EQ(canonical_json(restored.at("baseline")), canonical_json(restored.at("expected")));
}

// A whole game of the club simulator, stepped by hand, through the program's game link.
TEST_F(ControlSessionObs30, AGameOfTheClubSimulatorDrivesTheAutomationAndAManualCommandEndsIt) {
    testing::ClubSimulator club({"--approve-after", "0", "--speed", "0.001", "--seed", "7"});
    follow(club);

    session->command("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    ASSERT_TRUE(eventually([&] { return session->state().journal.has_value(); }, 60s)) << last_text();
    session->command("auto", json{{"mode", "game"}});
    ASSERT_TRUE(eventually([&] { return session->state().automatic; }, 30s));

    std::set<std::string> kinds;
    for (int step = 0; step < 400; ++step) {
        const json status = club.status();
        if (status["game"].is_null()) break;
        const std::string phase = status["game"]["phase"];
        if (step == 40) club.command("nightmode open");
        const std::string mode = status["nightMode"];
        Cue cue;
        cue.phase = ascii_lower(phase);
        cue.mode = mode;
        kinds.insert(cue_kind(cue) + " " + mode);
        const json target = auto_target(cue, mode, true);
        ASSERT_TRUE(eventually([&] { return canonical_json(observed()) == canonical_json(target); }, 30s))
            << phase << " " << mode << ": " << observed() << " " << last_text();
        club.command("next");
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"standby closed", "roles closed", "night closed", "speech closed",
                                            "night open", "speech open", "standby open"}));

    // Any manual command hands control back and leaves OBS as it is.
    club.command("newgame");
    const json before = observed();
    session->command("discover", json{{"scene", SCENE}});
    ASSERT_TRUE(eventually([&] { return !session->state().automatic; }, 10s));
    for (int i = 0; i < 3; ++i) club.command("next");
    ASSERT_TRUE(eventually(
        [&] {
            const auto latest = session->state().latest;
            return latest && latest->phase != "setup";
        },
        10s));
    EXPECT_EQ(observed(), before);
    game->close();
    session->close();
}

// The club's pictures unusable, then answering again: a standby shows the built-in waiting image
// meanwhile, a night the dark screen alone, and each shows the club's own picture once its copy is
// verified, as a client of its own sees OBS.
TEST_F(ControlSessionObs30, ANightWithoutAVerifiedPictureShowsTheDarkScreenAloneUntilItsPictureIsVerified) {
    testing::ClubSimulator club(
        {"--approve-after", "0", "--speed", "0.001", "--seed", "7", "--fault", "covers not-jpeg"});
    follow(club);
    session->command("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    ASSERT_TRUE(eventually([&] { return session->state().journal.has_value(); }, 60s)) << last_text();
    session->command("auto", json{{"mode", "game"}});
    ASSERT_TRUE(eventually([&] { return session->state().automatic; }, 30s));

    ObsOperatorClient op(obs.port(), obs.password());
    const std::string artwork = owned_name(ARTWORK_PREFIX, control->binding()->owner);
    // The club artwork's file while it is on air over the night screen, "" for the dark screen
    // alone, "day" while the night screen is off.
    const auto on_air = [&]() -> std::string {
        const json seen = observed();
        if (!seen["cover"]) return "day";
        if (!seen["artwork"]) return "";
        return op.call("GetInputSettings", json{{"inputName", artwork}})["inputSettings"]["file"];
    };
    const auto copy_of = [&](const std::string& digest) {
        return path_to_utf8(std::filesystem::canonical(storage / ArtworkCache::DIRECTORY) / (digest + ".jpg"));
    };
    // The simulator's game: Setup is a standby, Agreement the first closed night.
    const auto go_to = [&](const std::string& phase) {
        if (phase == "Setup") club.command("newgame");
        for (int step = 0; step < 10 && club.status()["game"]["phase"] != phase; ++step) club.command("next");
        return club.status()["game"]["phase"] == phase;
    };

    struct Step {
        const char* covers;
        const char* phase;
        const char* on_air;  // "waiting" (the built-in image), "" (the dark screen alone), or a club picture
    };
    const Step steps[] = {
        {"not-jpeg", "Setup", "waiting"}, {"not-jpeg", "Agreement", ""}, {"stall", "Setup", "waiting"},
        {"stall", "Agreement", ""},       {"ok", "Agreement", "night"},  {"ok", "Setup", "standby"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.covers) + " " + step.phase);
        club.command(std::string("covers ") + step.covers);
        ASSERT_TRUE(go_to(step.phase));
        const std::string kind = std::string(step.phase) == "Setup" ? "standby" : "night";
        const std::string wanted = step.on_air;
        std::string digest;
        if (wanted == "waiting") {
            digest = sha256_hex(read_file(waiting_image()));
        } else if (!wanted.empty()) {
            const std::string address = club.status()["covers"][wanted];
            digest = address.substr(address.size() - 68, 64);
        }
        const std::string expected = digest.empty() ? "" : copy_of(digest);
        // Read once the session has applied the phase in full, so that a state between two of its
        // writes is never taken for the result.
        std::string seen;
        EXPECT_TRUE(eventually(
            [&] {
                const auto applied = session->state().applied;
                if (!applied || std::get<1>(*applied) != kind) return false;
                seen = on_air();
                return seen == expected;
            },
            60s, 100ms))
            << "on air: \"" << seen << "\"; " << last_text();
        if (!digest.empty() && seen == expected) {
            EXPECT_EQ(sha256_hex(read_file(expected)), digest);  // the copy OBS shows is verified
        }
    }
    game->close();
    session->close();
}

// No OBS needed: the program saves its journal in a loop and is killed at a random moment.
TEST(ControlSessionKilled, TheJournalOnDiskIsAlwaysAnOldOrANewCompleteText) {
    TempDir root;
    const auto path = root / ControlFiles::JOURNAL_FILE;
    std::mt19937 random(20261218);
    std::set<std::string> scenes;
    for (int round = 0; round < 20; ++round) {
        Child child;
        child.start({QStringLiteral("save"), QString::fromStdString(path_to_utf8(root.path()))});
        ASSERT_TRUE(child.says("saving", 30s));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        child.kill();

        const std::string text = read_file(path);
        const json journal = parse_json(text);
        EXPECT_EQ(write_json(journal, JsonStyle::spaced_raw()), text);
        EXPECT_EQ(journal["schema"], 1);
        scenes.insert(journal["binding"]["scene"].get<std::string>());
    }
    EXPECT_EQ(scenes, (std::set<std::string>{"Игра", "Игра «Финал» ночь"}));
}

}  // namespace
}  // namespace lumarest
