// The OBS client and the cards source against a real OBS Studio (headless, started by the suite).
// Every test works in scenes of its own and with a storage root of its own (a new identity), so
// tests share one OBS without seeing each other's objects.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_values.h"
#include "obs/obs_adapter.h"
#include "obs/real/obs_relay.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/suite_obs.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::fails_with;
using testing::ObsOperatorClient;
using testing::ObsRelay;
using testing::SuiteObs;
using testing::TempDir;

// The addresses differ in port and path, so a repointing shows in the stored `url`.
constexpr const char* URL_1 = "http://127.0.0.1:41001/cap-1/";
constexpr const char* URL_2 = "http://127.0.0.1:41002/cap-2/";
constexpr const char* URL_3 = "http://127.0.0.1:41003/cap-3/";

// One OBS serves the whole suite, while each test gets a fresh operator client, relay and storage
// root. `op` plays the human operator and checks results in OBS itself; the relay watches what the
// program sends.
class RealObsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { obs_.start("real_obs_tests"); }
    static void TearDownTestSuite() { obs_.stop(); }

    void SetUp() override {
        // A fatal failure here keeps the test body from running, and the lines below need a
        // started OBS.
        ASSERT_TRUE(obs_.started()) << "OBS did not start: " << obs_.error();
        // The operator connects straight to OBS, so its calls do not show up in the relay's
        // counts.
        op = std::make_unique<ObsOperatorClient>(obs_->port(), obs_->password());
        relay = std::make_unique<ObsRelay>(obs_->port());
    }

    // A scene of this test's own, by the operator.
    std::string scene(const std::string& suffix) {
        // The running test's name makes the scene name unique across tests; `suffix` separates
        // several scenes within one test.
        const std::string name =
            std::string("Сцена «") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "» " + suffix;
        op->call("CreateScene", json{{"sceneName", name}});
        return name;
    }
    // An adapter through the recording relay.
    std::unique_ptr<ObsAdapter> adapter(const std::string& url, const TempDir& storage) {
        auto client = std::make_unique<ObsAdapter>(storage.path(), url);
        client->connect(relay->port(), obs_->password());
        // Connecting sends requests of its own. Dropping them here lets a test count from zero.
        relay->clear();
        return client;
    }
    json settings_of(const std::string& input) { return op->call("GetInputSettings", json{{"inputName", input}}); }
    json items_of(const std::string& scene, const std::string& source) {
        json found = json::array();
        // The reply needs a name: looping over a part of a temporary would leave the loop reading
        // freed memory.
        const json reply = op->call("GetSceneItemList", json{{"sceneName", scene}});
        for (const json& item : reply["sceneItems"])
            if (item["sourceName"] == source) found.push_back(item);
        // Empty when the scene does not hold the source; more than one entry means it was added
        // more than once, which tests check through the size.
        return found;
    }

    // Static, so it outlives the single tests and is started and stopped once for the suite.
    static inline SuiteObs obs_;
    std::unique_ptr<ObsOperatorClient> op;
    std::unique_ptr<ObsRelay> relay;
    TempDir root;
};

TEST_F(RealObsTest, ConnectsWithThePasswordAndNotWithAWrongOne) {
    const std::string mine = scene("вход");
    ObsAdapter client(root.path(), URL_1);
    // No requests are counted in this test, so the client skips the relay. connect() returns the
    // scene names, which must include the one just created.
    const auto scenes = client.connect(obs_->port(), obs_->password());
    EXPECT_NE(std::find(scenes.begin(), scenes.end(), mine), scenes.end());
    EXPECT_TRUE(client.authentication_required());
    for (const char* type : {"GetInputMute", "SetInputMute", "CreateSourceFilter"})
        EXPECT_TRUE(client.available().contains(type)) << type;

    // Same storage root and address as above, so the password is the only difference.
    ObsAdapter refused(root.path(), URL_1);
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { refused.connect(obs_->port(), obs_->password() + "x"); },
                                           "Связь с OBS прервана"));
    // A refused password is not kept, yet the client still remembers that OBS asked for one.
    EXPECT_FALSE(refused.credentials());
    EXPECT_TRUE(refused.authentication_required());
}

TEST_F(RealObsTest, RefusalsCarryOBSStatusCodes) {
    ObsAdapter client(root.path(), URL_1);
    client.connect(obs_->port(), obs_->password());
    const std::string mine = scene("коды");
    // Input names are shared across all scenes in OBS, so part of this root's owner id keeps them
    // from clashing with other tests.
    const std::string colour = "Цвет " + client.identity().owner.substr(0, 8);
    const std::string microphone = "Микрофон " + client.identity().owner.substr(0, 8);
    // A colour source has no audio, which is what makes the mute request below fail. Its colour
    // 4278190335 is 0xFF0000FF, above the signed 32-bit limit of 2147483647, so a signed read
    // would change it.
    op->call("CreateInput", json{{"sceneName", mine},
                                 {"inputName", colour},
                                 {"inputKind", "color_source_v3"},
                                 {"inputSettings", json{{"color", 4278190335u}}},
                                 {"sceneItemEnabled", false}});
    // A media source has audio controls even with no file set, so it can be muted.
    op->call("CreateInput", json{{"sceneName", mine},
                                 {"inputName", microphone},
                                 {"inputKind", "ffmpeg_source"},
                                 {"inputSettings", json::object()},
                                 {"sceneItemEnabled", false}});

    // The expected text holds the request type, the status code and the input's name: 600 for an
    // input that does not exist, 604 further down for one that exists but cannot be muted.
    EXPECT_TRUE(fails_with<ObsRequestError>(
        [&] {
            client.request("GetInputSettings", json{{"inputName", "Нет такого"}});
        },
        "OBS отклонил GetInputSettings: 600 — источник «Нет такого»"));
    EXPECT_TRUE(fails_with<ObsRequestError>(
        [&] {
            client.control_request("GetInputMute", json{{"inputName", colour}});
        },
        "OBS отклонил GetInputMute: 604 — источник «" + colour + "»"));
    // The counterpart of the refusal above: on an input with audio, the mute is written and then
    // read back.
    client.control_request("SetInputMute", json{{"inputName", microphone}, {"inputMuted", true}});
    EXPECT_EQ(client.control_request("GetInputMute", json{{"inputName", microphone}})["inputMuted"], true);
    // Colours are unsigned 32-bit ABGR values above 2^31.
    EXPECT_EQ(
        client.request("GetInputSettings", json{{"inputName", colour}})["inputSettings"]["color"].get<std::uint64_t>(),
        4278190335u);
    // A refused request is an answer, not a lost connection, so the socket is still there.
    EXPECT_TRUE(client.socket());
}

// OBS's answers to reads sent in one request batch, refusals included, are what the same reads get
// one at a time.
TEST_F(RealObsTest, ReadsSentTogetherGetWhatTheyGetAlone) {
    auto client = adapter(URL_1, root);
    const std::string mine = scene("вместе");
    const std::string colour = "Цвет " + client->identity().owner.substr(0, 8);
    op->call("CreateInput", json{{"sceneName", mine},
                                 {"inputName", colour},
                                 {"inputKind", "color_source_v3"},
                                 {"inputSettings", json{{"color", 4278190335u}}},
                                 {"sceneItemEnabled", true}});
    // The item's id is assigned by OBS, so it has to be read before the list of reads can be
    // built.
    const long long item = items_of(mine, colour)[0]["sceneItemId"];
    // Entries 2 and 3 are refused and the others succeed, so a reply handed to the wrong read, or
    // a refusal that stops the batch, would show up in the comparison.
    const std::vector<ObsRead> reads{{"GetSceneList"},
                                     {"GetInputSettings", {{"inputName", colour}}},
                                     {"GetInputSettings", {{"inputName", "Нет такого"}}},
                                     {"GetInputMute", {{"inputName", colour}}},
                                     {"GetSceneItemList", {{"sceneName", mine}}},
                                     {"GetSceneItemEnabled", {{"sceneName", mine}, {"sceneItemId", item}}},
                                     {"GetVideoSettings"}};
    // A reply, or the text of the failure.
    const auto outcome = [&](const ObsRead& read) -> json {
        try {
            // The mute read goes through control_request() and the rest through request(), so both
            // paths are compared.
            return read.type == "GetInputMute" ? client->control_request(read.type, read.fields)
                                               : client->request(read.type, read.fields);
        } catch (const ObsRequestError& error) {
            return error.what();
        }
    };
    std::vector<json> alone;
    // The baseline is taken first, with each read sent by itself.
    for (const ObsRead& read : reads) alone.push_back(outcome(read));
    EXPECT_EQ(alone[2], "OBS отклонил GetInputSettings: 600 — источник «Нет такого»");
    EXPECT_EQ(alone[3], "OBS отклонил GetInputMute: 604 — источник «" + colour + "»");
    // Forgets the seven single reads, leaving only the traffic of the block below.
    relay->clear();
    {
        // The projection has to stay alive while the prefetched answers are read; the block ends
        // it before the counts are checked.
        auto projection = client->read_projection();
        client->prefetch(reads);
        for (std::size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(outcome(reads[i]), alone[i]) << reads[i].type;
    }
    // One batch with seven requests proves that the seven outcome() calls in the block were
    // answered from the prefetch. Had they gone to OBS again, the relay would have logged more
    // than seven.
    EXPECT_EQ(relay->batches(), 1);
    EXPECT_EQ(relay->requests().size(), reads.size());
    EXPECT_TRUE(client->socket());
}

TEST_F(RealObsTest, PrepareCreatesHiddenCardsAndASecondPrepareWritesNothing) {
    const std::string mine = scene("плашки");
    auto client = adapter(URL_1, root);
    const std::string& name = client->identity().inputName;
    // prepare() returns whether the cards are visible in the scene: false for a new hidden item,
    // true once show(true) has run, as later tests check.
    EXPECT_FALSE(client->prepare(mine));
    EXPECT_EQ(relay->count("CreateInput"), 1);
    EXPECT_EQ(relay->count("SetSceneItemTransform"), 1);

    const json video = op->call("GetVideoSettings");
    const json settings = settings_of(name);
    EXPECT_EQ(settings["inputKind"], "browser_source");
    EXPECT_EQ(settings["inputSettings"]["url"], URL_1);
    // The source takes its size from the OBS canvas, so the expected numbers are read from OBS
    // rather than fixed here.
    EXPECT_EQ(settings["inputSettings"]["width"], video["baseWidth"]);
    EXPECT_EQ(settings["inputSettings"]["height"], video["baseHeight"]);
    EXPECT_EQ(settings["inputSettings"]["raveltoGraphicsOwner"], client->identity().owner);
    const json items = items_of(mine, name);
    // Fatal on purpose: the lines below index the first item.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["sceneItemEnabled"], false);
    const json transform = items[0]["sceneItemTransform"];
    // No offset and no scaling, so a source as large as the canvas covers it exactly.
    EXPECT_EQ(transform["positionX"], 0.0);
    EXPECT_EQ(transform["positionY"], 0.0);
    EXPECT_EQ(transform["scaleX"], 1.0);
    EXPECT_EQ(transform["scaleY"], 1.0);
    EXPECT_EQ(client->prepared()->sceneItemId, items[0]["sceneItemId"].get<long long>());

    // Counting restarts, so the zeros below belong to the second prepare() alone: it finds
    // everything in place and only reads.
    relay->clear();
    EXPECT_FALSE(client->prepare(mine));
    EXPECT_EQ(relay->count("SetInputSettings"), 0);
    EXPECT_EQ(relay->count("CreateInput") + relay->count("CreateSceneItem") + relay->count("SetSceneItemTransform"), 0);
}

TEST_F(RealObsTest, ASourceFromAnotherSceneGetsANewHiddenItem) {
    const std::string first = scene("первая");
    const std::string second = scene("вторая");
    auto client = adapter(URL_1, root);
    client->prepare(first);
    // The cards are made visible in the first scene so that the test can tell whether preparing
    // the second one disturbs them.
    client->show(true);
    relay->clear();

    EXPECT_FALSE(client->prepare(second));
    for (const char* type : {"CreateInput", "SetSceneItemTransform", "SetInputSettings"})
        EXPECT_EQ(relay->count(type), 0) << type;
    // The existing input is reused and only a scene item is added; creating the input again would
    // clash with its name.
    EXPECT_EQ(relay->count("CreateSceneItem"), 1);
    const json adopted = items_of(second, client->identity().inputName);
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0]["sceneItemEnabled"], false);
    // Each scene item has its own enabled flag, so the first scene stays visible while the new
    // item is hidden.
    EXPECT_EQ(items_of(first, client->identity().inputName)[0]["sceneItemEnabled"], true);
}

TEST_F(RealObsTest, ShowAndHideAreConfirmedByOBS) {
    const std::string mine = scene("эфир");
    auto client = adapter(URL_1, root);
    client->prepare(mine);
    const long long id = client->prepared()->sceneItemId;
    // Covers both directions and ends on true, which the prepare() after the loop relies on.
    for (bool visible : {true, false, true}) {
        client->show(visible);
        // The operator asks OBS directly, so the check does not rest on the adapter's own view.
        EXPECT_EQ(op->call("GetSceneItemEnabled", json{{"sceneName", mine}, {"sceneItemId", id}})["sceneItemEnabled"],
                  visible);
    }
    // Preparing the same scene again reports the visible item and does not hide it.
    EXPECT_TRUE(client->prepare(mine));
}

TEST_F(RealObsTest, TheOperatorsWidthSurvivesARepointing) {
    const std::string mine = scene("ширина");
    std::string name;
    {
        // The adapter's scope ends with this block, standing in for the end of a program run. The
        // storage root lives on, so the next adapter has the same identity and input name.
        auto first = adapter(URL_1, root);
        name = first->identity().inputName;
        first->prepare(mine);
    }
    // With `overlay` true, OBS merges the width into the stored settings; the url and owner mark
    // stay as they were.
    op->call("SetInputSettings",
             json{{"inputName", name}, {"inputSettings", json{{"width", 1000}}}, {"overlay", true}});

    auto restarted = adapter(URL_2, root);  // the next program start: a new overlay address
    EXPECT_FALSE(restarted->prepare(mine));
    // adapter() cleared the log, so this single write is the repointing itself.
    EXPECT_EQ(relay->count("SetInputSettings"), 1);
    const json settings = settings_of(name)["inputSettings"];
    EXPECT_EQ(settings["url"], URL_2);
    // The width is the operator's 1000 and not the canvas width, so the write left it alone.
    EXPECT_EQ(settings["width"], 1000);
}

TEST_F(RealObsTest, AnInputOfOurNameThatIsNotOursIsRefusedAndUntouched) {
    const std::string mine = scene("чужой");
    auto client = adapter(URL_1, root);
    const std::string& name = client->identity().inputName;
    // Takes the adapter's input name, but with another kind and no owner mark in the settings.
    op->call("CreateInput", json{{"sceneName", mine},
                                 {"inputName", name},
                                 {"inputKind", "color_source_v3"},
                                 {"inputSettings", json{{"color", 4294901760u}, {"width", 64}}},
                                 {"sceneItemEnabled", true}});
    const json before = settings_of(name);
    relay->clear();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client->prepare(mine); },
                                         "Источник с этим именем не принадлежит пакету; настройки сохранены"));
    // The exact list matters: the refusal comes after the settings are read and before anything is
    // written.
    EXPECT_EQ(relay->request_types(),
              (std::vector<std::string>{"GetInputList", "GetVideoSettings", "GetInputSettings"}));
    // The whole reply is compared, so a change of kind, colour or width would fail the test.
    EXPECT_EQ(canonical_json(settings_of(name)), canonical_json(before));
    // Still the operator's one item; prepare() did not add a second.
    EXPECT_EQ(items_of(mine, name).size(), 1u);
}

TEST_F(RealObsTest, ReplaceRendererRepointsAndRefusesAnAddressChangedByHand) {
    const std::string mine = scene("оформление");
    auto client = adapter(URL_1, root);
    const std::string& name = client->identity().inputName;
    client->prepare(mine);
    client->show(true);

    // The first argument is the address OBS is expected to hold, the second the new one.
    client->replace_renderer(URL_1, URL_2);
    EXPECT_EQ(settings_of(name)["inputSettings"]["url"], URL_2);
    EXPECT_EQ(client->renderer_url(), URL_2);

    // Changes the address behind the adapter's back, which still believes it is URL_2.
    op->call("SetInputSettings",
             json{{"inputName", name}, {"inputSettings", json{{"url", "https://example.org/"}}}, {"overlay", true}});
    relay->clear();
    // OBS holds a different address from the expected URL_2, so the call is refused and the
    // operator's value is kept.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client->replace_renderer(URL_2, URL_3); },
                                         "Плашки изменены оператором. Подготовьте их заново"));
    EXPECT_EQ(relay->count("SetInputSettings"), 0);
    EXPECT_EQ(settings_of(name)["inputSettings"]["url"], "https://example.org/");
    // After the refusal the adapter keeps its old address and does not move on to URL_3.
    EXPECT_EQ(client->renderer_url(), URL_2);
}

TEST_F(RealObsTest, ShowAfterTheOperatorDeletedTheItem) {
    const std::string mine = scene("удалено");
    auto client = adapter(URL_1, root);
    client->prepare(mine);
    // Removes the item by the id the adapter remembers, leaving that id pointing at nothing.
    op->call("RemoveSceneItem", json{{"sceneName", mine}, {"sceneItemId", client->prepared()->sceneItemId}});
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client->show(true); }, "Источник изменён в OBS; подготовьте заново"));
    // The failed show() also drops the prepared state, so the cards have to be prepared again
    // before they can be shown.
    EXPECT_FALSE(client->prepared());
}

// The automation relies on sceneUuid and inputUuid, which obs-websocket sends from 5.3 (OBS 30) on.
TEST_F(RealObsTest, OnlyObs30SendsPersistentIds) {
    const bool newer = obs_->release() != testing::ObsRelease::obs29;
    const std::string version = op->call("GetVersion")["obsVersion"];
    // stoi stops at the first character that is not a digit, so "30.1.2" gives 30.
    const int major = std::stoi(version);
    EXPECT_TRUE(newer ? major >= 30 : major == 29) << version;
    const std::string mine = scene("идентификаторы");
    const std::string input = "Камера идентификаторов";
    const json created = op->call("CreateInput", json{{"sceneName", mine},
                                                      {"inputName", input},
                                                      {"inputKind", "color_source_v3"},
                                                      {"inputSettings", json::object()},
                                                      {"sceneItemEnabled", false}});
    // Comparing with `newer` checks both sides: the id must be present on the newer release and
    // absent on OBS 29.
    EXPECT_EQ(created.contains("inputUuid"), newer);

    // Counts the scene and the input when they are found. Without it, a list missing either would
    // pass with nothing checked; one of each makes the expected 2.
    int seen = 0;
    const json scenes = op->call("GetSceneList");
    for (const json& listed : scenes["scenes"])
        if (listed["sceneName"] == mine) {
            ++seen;
            EXPECT_EQ(listed.contains("sceneUuid"), newer);
        }
    const json inputs = op->call("GetInputList");
    for (const json& listed : inputs["inputs"])
        if (listed["inputName"] == input) {
            ++seen;
            EXPECT_EQ(listed.contains("inputUuid"), newer);
        }
    EXPECT_EQ(seen, 2);
}

// The microphone stand-in: OBS opens the file under files() (bound into OBS 30's chroot), plays it
// and mutes it.
TEST_F(RealObsTest, TheMicrophoneStandInPlaysItsAudio) {
    const std::string mine = scene("микрофон");
    const std::string name = "Микрофон стола";
    obs_->create_microphone(mine, name);
    // Declared outside the polling lambda so that a timeout can print the last status received.
    json status;
    EXPECT_TRUE(testing::eventually(
        [&] {
            // The duration is known once the first frames are decoded; until then it reads as INT64_MIN.
            status = op->call("GetMediaInputStatus", json{{"inputName", name}});
            // The type is checked before the value is read, because get<double>() throws on a
            // null. Requiring more than zero rules out the INT64_MIN placeholder.
            return status["mediaState"] == "OBS_MEDIA_STATE_PLAYING" && status["mediaDuration"].is_number() &&
                   status["mediaDuration"].get<double>() > 0;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50)))
        << status.dump();
    // The duration is in milliseconds, so 950 to 1050 is accepted for a sound of one second.
    EXPECT_NEAR(status["mediaDuration"].get<double>(), 1000.0, 50.0);

    op->call("SetInputMute", json{{"inputName", name}, {"inputMuted", true}});
    EXPECT_EQ(op->call("GetInputMute", json{{"inputName", name}})["inputMuted"], true);
}

// Last: restarts the shared OBS.
TEST_F(RealObsTest, ReconnectsAfterOBSRestarts) {
    const std::string mine = scene("перезапуск");
    ObsAdapter client(root.path(), URL_1);
    // Connects to OBS directly, because the relay is dropped before the restart.
    client.connect(obs_->port(), obs_->password());
    client.prepare(mine);
    const auto before = client.socket();
    // Both hold connections to the OBS that is about to stop and are not needed afterwards.
    op.reset();
    relay.reset();

    obs_->stop();
    // The order of these three checks matters: the first request meets the broken connection, one
    // attempt to reconnect fails while OBS is down, and from then on requests report that the
    // client is waiting for OBS.
    EXPECT_THROW(client.request("GetSceneList"), ObsUnavailable);
    EXPECT_FALSE(client.maintain_connection());
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetSceneList"); }, "Ожидаем связь с OBS"));

    obs_->start();
    // Within the back-off (at most 5 s between attempts) once OBS answers again.
    ASSERT_TRUE(testing::eventually([&] { return client.maintain_connection(); }, std::chrono::seconds(30),
                                    std::chrono::milliseconds(100)));
    // The credentials survived the outage; nobody calls connect() a second time.
    EXPECT_TRUE(client.credentials());
    ASSERT_TRUE(client.socket());
    // A different socket shows that the client really reconnected.
    EXPECT_NE(client.socket(), before);
    // OBS saved its scenes on the way out: the prepared cards are still there and answer.
    ASSERT_TRUE(client.prepared());
    // Works without a new prepare(), so the item remembered from before the restart is still valid
    // in OBS.
    client.show(true);
    EXPECT_TRUE(client.prepare(mine));
}

}  // namespace
}  // namespace lumarest
