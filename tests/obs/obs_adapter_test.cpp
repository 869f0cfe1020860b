/*
 * Runs the OBS client against a scripted fake server, with a clock that tests move by hand. Tests
 * usually connect first, script a fault, act, and then look at both ends: the reply or exception
 * in the client and the requests the server recorded. Two kinds of failure are kept apart
 * throughout: a refusal by OBS leaves the connection in place, while a broken or silent transport
 * drops it. What happens next depends on the remembered credentials: with them maintain_connection
 * tries again, without them the user has to connect. Faults meant for a later request are set
 * after connecting, because the handshake sends requests of its own.
 */
#include "obs/obs_adapter.h"

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "obs/obs_protocol.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/fake_clock.h"
#include "support/fake_obs_server.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::fails_with;
using testing::FakeClock;
using testing::FakeObsServer;
using testing::TempDir;
using Fault = FakeObsServer::Fault;

// Tells which state the client is in: LOST is raised when a connection breaks or cannot be made,
// WAITING when there is no connection but the credentials are remembered, and CONNECT_FIRST when
// there are none.
constexpr const char* LOST = "Связь с OBS прервана";
constexpr const char* WAITING = "Ожидаем связь с OBS";
constexpr const char* CONNECT_FIRST = "Сначала подключите OBS";

using testing::eventually;

// The test framework builds a new object for each test, so faults, clock time and the stored
// identity do not carry over from one test to the next.
class ObsAdapterTest : public ::testing::Test {
protected:
    // The adapter already exists when this body runs, since members are initialised first. That is
    // harmless because building it opens no connection. The scene order given here is the order
    // connect() is expected to return.
    ObsAdapterTest() {
        auto model = obs.model();
        model->add_scene("Игра");
        model->add_scene("Scene 2");
        model->add_input("Микрофон", "ffmpeg_source");
    }

    // Each call makes another client on the same folder, so a second one finds the identity that
    // the first one wrote. Its time comes from the fake clock, so delays pass only when a test
    // moves it.
    std::unique_ptr<ObsAdapter> make() {
        return std::make_unique<ObsAdapter>(root.path(), "http://127.0.0.1:1/x/", nullptr, clock.fn());
    }
    // Connects anew on each call and replaces an existing connection. Loops use this to start
    // every round with a working one; the handshake's requests land in the server's record, hence
    // the clear_requests() after it in many tests.
    ObsAdapter& connected() {
        adapter->connect(obs.port(), "");
        return *adapter;
    }

    TempDir root;
    FakeClock clock;
    FakeObsServer obs;
    // Must stay the last member: its initialiser uses root and clock, which have to be built
    // before it. Members are destroyed in reverse, so the client goes away while the server still
    // runs.
    std::unique_ptr<ObsAdapter> adapter = make();
};

// ---- identity -------------------------------------------------------------------------------

TEST_F(ObsAdapterTest, NewIdentityIsMadeAndWrittenWithEscapes) {
    const auto& identity = adapter->identity();
    EXPECT_TRUE(std::regex_match(identity.inputName, std::regex("Ravelto — плашки [0-9a-f]{8}"))) << identity.inputName;
    EXPECT_TRUE(std::regex_match(identity.owner, std::regex("[0-9a-f]{32}"))) << identity.owner;
    const std::string expected = "{\"inputName\": \"Ravelto \\u2014 \\u043f\\u043b\\u0430\\u0448\\u043a\\u0438 " +
                                 identity.inputName.substr(identity.inputName.size() - 8) + "\", \"owner\": \"" +
                                 identity.owner + "\"}";
    EXPECT_EQ(read_file(root / "obs-source.json"), expected);
    // No temporary file of this name may remain beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(root / "obs-source.tmp"));

    // A second program start keeps it.
    const auto again = make();
    EXPECT_EQ(again->identity().inputName, identity.inputName);
    EXPECT_EQ(again->identity().owner, identity.owner);
}

TEST_F(ObsAdapterTest, StoredIdentityIsUsedAsItIsAndRewritten) {
    // A folder of its own is needed, because the fixture's adapter has already stored an identity
    // in root.
    TempDir other;
    replace_file(other / "obs-source.json", R"({"owner":"old-owner","inputName":"Плашки 😀","extra":1})");
    ObsAdapter old(other.path(), "u");
    EXPECT_EQ(old.identity().inputName, "Плашки 😀");
    EXPECT_EQ(old.identity().owner, "old-owner");
    EXPECT_EQ(read_file(other / "obs-source.json"),
              R"({"inputName": "\u041f\u043b\u0430\u0448\u043a\u0438 \ud83d\ude00", "owner": "old-owner"})");
}

TEST_F(ObsAdapterTest, UnreadableIdentityFailsConstruction) {
    // Broken JSON, a missing owner and an array in place of an object all stop construction. No
    // new identity is made in their place, so a damaged file does not silently change who the
    // client claims to be.
    for (const char* text : {"{not json", R"({"inputName": "x"})", R"(["x", "y"])"}) {
        TempDir other;
        replace_file(other / "obs-source.json", text);
        EXPECT_THROW(ObsAdapter(other.path(), "u"), ValueError) << text;
    }
}

// ---- connecting -----------------------------------------------------------------------------

TEST_F(ObsAdapterTest, PortsOutsideTheRangeAreRefusedBeforeAnythingOpens) {
    // The range is tested on the wide type, before any narrowing. 4455 * 100000 is 445500000,
    // which cut to 16 bits would be the valid port 51808.
    for (long long port : {0LL, 65536LL, -1LL, 4455LL * 100000}) {
        EXPECT_TRUE(fails_with<ValueError>([&] { adapter->connect(port, ""); }, "Неверный порт OBS")) << port;
    }
    // Asked before the two edge ports are tried; the refused ports must not have reached the
    // server.
    EXPECT_EQ(obs.connections(), 0);
    // The edges are tried: nothing listens there, so the transport fails.
    for (long long port : {1LL, 65535LL}) {
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { adapter->connect(port, ""); }, LOST)) << port;
    }
    // Credentials are stored after a successful connect, so seven failed attempts leave nothing
    // that maintain_connection could retry.
    EXPECT_FALSE(adapter->credentials());
}

TEST_F(ObsAdapterTest, ConnectsWithoutAuthentication) {
    // The server asks for no password here, yet the given one is remembered unchanged with the
    // port, since a later reconnect uses what connect() was given.
    const auto scenes = adapter->connect(obs.port(), "ignored");
    EXPECT_EQ(scenes, (std::vector<std::string>{"Игра", "Scene 2"}));
    EXPECT_EQ(adapter->scenes(), scenes);
    EXPECT_FALSE(adapter->authentication_required());
    ASSERT_TRUE(adapter->socket());
    ASSERT_TRUE(adapter->credentials());
    EXPECT_EQ(adapter->credentials()->port, obs.port());
    EXPECT_EQ(adapter->credentials()->password, "ignored");

    const auto identify = obs.identify_messages();
    ASSERT_EQ(identify.size(), 1u);
    // The text is compared, so it also fixes the field order. No authentication field is sent when
    // the server's hello asked for none.
    EXPECT_EQ(identify[0].dump(), R"({"rpcVersion":1,"eventSubscriptions":0})");
    // GetVersion goes first because its reply lists the requests OBS offers, and connecting fails
    // there if a needed one is absent. The input kinds and then the scenes follow.
    EXPECT_EQ(obs.request_types(), (std::vector<std::string>{"GetVersion", "GetInputKindList", "GetSceneList"}));
    EXPECT_EQ(obs.requests()[1].data.dump(), R"({"unversioned":true})");
    EXPECT_TRUE(adapter->available().contains("SetSceneItemTransform"));
}

TEST_F(ObsAdapterTest, ConnectsWithAuthentication) {
    // Letters outside ASCII and a trailing space show that the password is used as typed; trimming
    // it would change the answer and fail the login.
    obs.set_password("пароль с пробелом ");
    adapter->connect(obs.port(), "пароль с пробелом ");
    EXPECT_TRUE(adapter->authentication_required());
    ASSERT_EQ(obs.identify_messages().size(), 1u);
    EXPECT_TRUE(obs.identify_messages()[0].contains("authentication"));
}

TEST_F(ObsAdapterTest, WrongPasswordIsALostConnectionAndNothingIsRemembered) {
    obs.set_password("right");
    // A wrong password looks like a lost connection to the caller. authentication_required() still
    // says that one was asked for, which lets the caller tell the cases apart. As no credentials
    // are kept, the next request asks to connect and does not wait for a reconnect.
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { adapter->connect(obs.port(), "wrong"); }, LOST));
    EXPECT_TRUE(adapter->authentication_required());
    EXPECT_FALSE(adapter->credentials());
    EXPECT_FALSE(adapter->socket());
    EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->request("GetSceneList"); }, CONNECT_FIRST));
}

TEST(ObsAuthentication, MatchesAnIndependentEncoder) {
    // Expected answers computed with Python's hashlib and base64; the first is obs-websocket's own example.
    EXPECT_EQ(obs_authentication("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                                 "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
    // Covers a password outside ASCII, which is hashed as its UTF-8 bytes. Salt and challenge are
    // plain words, as they enter the hash as received text and are not decoded first.
    EXPECT_EQ(obs_authentication("пароль", "salt", "challenge"), "p313MAqMGN9YYQQnnBOwTig2RA6Z3ET7lw7zFTkkBcU=");
}

// One way for connecting to fail. `script` prepares a fresh server before the client connects, and
// `kind` selects the exception type to expect, which is a template argument and cannot be stored
// in the table directly.
struct RefusedConnect {
    const char* name;
    std::function<void(FakeObsServer&)> script;
    std::string text;
    enum Kind { runtime, unavailable, obs_request } kind;
};

TEST_F(ObsAdapterTest, FailedConnectStepsDropTheConnectionAndRememberNothing) {
    // Three outcomes are told apart. A server that answers but is unsuitable gives RuntimeError, a
    // plain refusal gives ObsRequestError with its code, and a transport failure gives
    // ObsUnavailable. Code 207, not ready, counts as unavailable during connecting, whereas 500
    // stays a refusal.
    const RefusedConnect cases[] = {
        {"not hello",
         [](FakeObsServer& f) {
             f.set_hello(json{{"op", 5}, {"d", json::object()}});
         },
         "Нужен OBS WebSocket 5 / OBS28+", RefusedConnect::runtime},
        {"login refused",
         [](FakeObsServer& f) {
             f.set_identify_reply(json{{"op", 9}, {"d", json::object()}});
         },
         "Не удалось войти в OBS", RefusedConnect::runtime},
        {"missing request", [](FakeObsServer& f) { f.omit_request("SetSceneItemTransform"); },
         "Версия OBS не поддерживает нужные команды", RefusedConnect::runtime},
        {"no browser source", [](FakeObsServer& f) { f.omit_input_kind("browser_source"); },
         "В OBS отсутствует Browser Source", RefusedConnect::runtime},
        {"scene list refused", [](FakeObsServer& f) { f.fault("GetSceneList", Fault::reject, 500); },
         "OBS отклонил GetSceneList: 500", RefusedConnect::obs_request},
        {"not ready yet", [](FakeObsServer& f) { f.fault("GetInputKindList", Fault::reject, 207); }, LOST,
         RefusedConnect::unavailable},
        {"closed before hello", [](FakeObsServer& f) { f.refuse_connections(true); }, LOST,
         RefusedConnect::unavailable},
        {"reply not json", [](FakeObsServer& f) { f.fault("GetVersion", Fault::not_json); }, LOST,
         RefusedConnect::unavailable},
        {"dropped during GetVersion", [](FakeObsServer& f) { f.fault("GetVersion", Fault::drop); }, LOST,
         RefusedConnect::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server per case keeps lasting scripts, such as an omitted request or a changed hello,
        // out of the next case.
        FakeObsServer fake;
        fake.model()->add_scene("S");
        c.script(fake);
        // A new client too, so that the empty socket and credentials below result from this
        // attempt alone.
        auto client = make();
        const auto attempt = [&] { client->connect(fake.port(), ""); };
        switch (c.kind) {
            case RefusedConnect::runtime:
                EXPECT_TRUE(fails_with<RuntimeError>(attempt, c.text));
                break;
            case RefusedConnect::unavailable:
                EXPECT_TRUE(fails_with<ObsUnavailable>(attempt, c.text));
                break;
            case RefusedConnect::obs_request:
                EXPECT_TRUE(fails_with<ObsRequestError>(attempt, c.text));
                break;
        }
        EXPECT_FALSE(client->socket());
        EXPECT_FALSE(client->credentials());
        // The server notices the closed connection a little later, so the count is polled. It
        // proves that the client closes its side instead of just forgetting the socket.
        EXPECT_TRUE(eventually([&] { return fake.open_connections() == 0; }));
    }
}

TEST_F(ObsAdapterTest, RefusedVersionStillShowsWhatOBSOffered) {
    obs.omit_request("SetSceneItemTransform");
    EXPECT_THROW(adapter->connect(obs.port(), ""), RuntimeError);
    // The list of offered requests is stored before it is checked, so it can still be read after
    // the refusal to show what was absent.
    EXPECT_FALSE(adapter->available().contains("SetSceneItemTransform"));
    EXPECT_TRUE(adapter->available().contains("GetSceneItemTransform"));
}

TEST_F(ObsAdapterTest, ConnectAgainReplacesTheConnection) {
    auto& client = connected();
    const auto first = client.socket();
    client.connect(obs.port(), "");
    EXPECT_NE(client.socket(), first);
    // The old connection must be closed, not left open beside the new one; the server's count
    // settles at one.
    EXPECT_TRUE(eventually([&] { return obs.open_connections() == 1; }));
}

// ---- requests -------------------------------------------------------------------------------

TEST_F(ObsAdapterTest, AllowListsRefuseWithoutSending) {
    EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->request("GetSceneList"); }, CONNECT_FIRST));
    // Omitted before connecting, because the client learns the offered requests during the
    // handshake and does not ask again for each request.
    obs.omit_request("GetInputMute");
    auto& client = connected();
    obs.clear_requests();
    // request() has its own allow-list and refuses GetInputMute, which belongs to
    // control_request(). The refusal does not depend on what OBS offers.
    EXPECT_TRUE(fails_with<ValueError>(
        [&] {
            client.request("GetInputMute", json{{"inputName", "Микрофон"}});
        },
        "Команда запрещена в пакете «только плашки»"));
    EXPECT_TRUE(
        fails_with<ValueError>([&] { client.request("StartStream"); }, "Команда запрещена в пакете «только плашки»"));
    // Three reasons lead to the same message: GetInputMute is on the control list but not offered,
    // StartStream is not on it, and GetVideoSettings belongs to request().
    for (const char* type : {"GetInputMute", "StartStream", "GetVideoSettings"}) {
        EXPECT_TRUE(
            fails_with<ValueError>([&] { client.control_request(type); }, "OBS не поддерживает выбранное управление"))
            << type;
    }
    // All the refusals happened inside the client, before anything was written to the socket.
    EXPECT_EQ(obs.requests().size(), 0u);

    // After the refusals, one write and one read from the control list show that the list also
    // lets requests through. The new item in the model proves that the write took effect.
    client.control_request("CreateSceneItem",
                           json{{"sceneName", "Игра"}, {"sourceName", "Микрофон"}, {"sceneItemEnabled", false}});
    EXPECT_EQ(obs.model()->items_of("Игра", "Микрофон").size(), 1u);
    EXPECT_FALSE(client.control_request("GetInputVolume", json{{"inputName", "Микрофон"}}).empty());
}

TEST_F(ObsAdapterTest, RequestSendsFieldsInOrderWithAFreshId) {
    auto& client = connected();
    obs.clear_requests();
    client.request("GetSceneItemList", json{{"sceneName", "Игра"}});
    // The scene has no item 99, so OBS refuses; the request has still been sent and recorded,
    // which is what the checks below need.
    EXPECT_THROW(client.request("SetSceneItemEnabled",
                                json{{"sceneName", "Игра"}, {"sceneItemId", 99}, {"sceneItemEnabled", true}}),
                 ObsRequestError);
    const auto sent = obs.requests();
    ASSERT_EQ(sent.size(), 2u);
    // Fields travel in the order the caller wrote them, which a comparison of sorted keys would
    // not show.
    EXPECT_EQ(sent[1].data.dump(), R"({"sceneName":"Игра","sceneItemId":99,"sceneItemEnabled":true})");
    for (const auto& request : sent)
        EXPECT_TRUE(std::regex_match(request.id.get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(sent[0].id, sent[1].id);
}

TEST_F(ObsAdapterTest, RepliesForOtherIdsAndEventsAreSkipped) {
    auto& client = connected();
    // The first message to arrive belongs to another request id. The client has to read on until
    // the id is its own, or it would hand out a foreign reply.
    obs.fault("GetInputList", Fault::other_id_first);
    obs.fault("GetVideoSettings", Fault::event_first);
    EXPECT_TRUE(client.request("GetInputList").contains("inputs"));
    EXPECT_EQ(client.request("GetVideoSettings")["baseWidth"], 1920);
}

TEST_F(ObsAdapterTest, RefusalsCarryTheRequestCodeAndResource) {
    auto& client = connected();
    // Kept to prove at the end that three refusals left the very same connection in place.
    const auto connection = client.socket();
    try {
        // The name contains quotation marks of its own. They appear unchanged inside the quotes of
        // the message, and `resource` holds the bare name.
        client.request("GetInputSettings", json{{"inputName", "Камера «1»"}});
        FAIL() << "no refusal";
    } catch (const ObsRequestError& error) {
        EXPECT_STREQ(error.what(), "OBS отклонил GetInputSettings: 600 — источник «Камера «1»»");
        EXPECT_EQ(error.request_type, "GetInputSettings");
        EXPECT_EQ(error.code, 600);
        EXPECT_EQ(error.resource, "Камера «1»");
    }
    // A request without fields names no resource, so the message ends after the code.
    obs.fault("GetSceneList", Fault::reject, 600, 1);
    EXPECT_TRUE(fails_with<ObsRequestError>([&] { client.request("GetSceneList"); }, "OBS отклонил GetSceneList: 600"));
    // Later fields name the resource when the earlier ones are empty.
    obs.fault("GetSceneItemList", Fault::reject, 600, 1);
    // The empty inputName is passed over and sceneName is used, so the message does not end with
    // an empty pair of quotes.
    EXPECT_TRUE(fails_with<ObsRequestError>(
        [&] {
            client.request("GetSceneItemList", json{{"inputName", ""}, {"sceneName", "Игра"}});
        },
        "OBS отклонил GetSceneItemList: 600 — источник «Игра»"));
    EXPECT_EQ(client.socket(), connection);
}

TEST_F(ObsAdapterTest, SilenceDropsTheConnectionUntilAReconnect) {
    auto& client = connected();
    // One silent reply makes the wait run out. The connection is then dropped, so an answer that
    // comes too late cannot be taken for the reply to a later request.
    obs.fault("GetInputList", Fault::silent, 0, 1);
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetInputList"); }, LOST));
    EXPECT_FALSE(client.socket());
    EXPECT_TRUE(client.credentials());
    // The second failure says "waiting" and not "lost": the socket is gone but the credentials
    // remain, and the request itself does not try to reconnect.
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetInputList"); }, WAITING));

    // The first attempt after a loss is due at once; the fake clock has not moved.
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_TRUE(client.socket());
    EXPECT_TRUE(client.request("GetInputList").contains("inputs"));
}

TEST_F(ObsAdapterTest, BrokenTransportDuringARequestIsALostConnection) {
    for (Fault fault : {Fault::drop, Fault::not_json}) {
        // The fault of the round before has dropped the connection, so each round connects again.
        auto& client = connected();
        obs.fault("GetVideoSettings", fault, 0, 1);
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetVideoSettings"); }, LOST));
        EXPECT_FALSE(client.socket());
        EXPECT_TRUE(client.credentials());
    }
}

// Windows gives threads 1 MiB of stack; the control worker reads OBS replies on such a thread.
TEST_F(ObsAdapterTest, DeeplyNestedRepliesAreALostConnectionOnAOneMebibyteStack) {
    // Both depths are beyond the reader's limit and must be refused by counting levels. A reader
    // that went down without a limit would run out of stack at such depths and end the whole
    // process.
    for (const int depth : {15000, 200000}) {
        SCOPED_TRACE(depth);
        auto& client = connected();
        obs.fault("GetVideoSettings", Fault::nested, depth, 1);
        testing::run_on_stack(testing::WINDOWS_STACK, [&] {
            EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetVideoSettings"); }, LOST));
        });
        EXPECT_FALSE(client.socket());
    }
    // The reply's envelope takes three levels.
    const int deepest = static_cast<int>(MAX_JSON_DEPTH) - 3;
    // The loop's last round dropped the connection. This one carries the deepest reply that is
    // still accepted, to show that the limit itself fits the small stack.
    auto& client = connected();
    obs.fault("GetVideoSettings", Fault::nested, deepest, 1);
    json reply;
    testing::run_on_stack(testing::WINDOWS_STACK, [&] { reply = client.request("GetVideoSettings"); });
    EXPECT_EQ(canonical_json(reply["x"]), std::string(deepest, '[') + std::string(deepest, ']'));
}

TEST_F(ObsAdapterTest, CloseForgetsEverything) {
    auto& client = connected();
    client.close();
    EXPECT_FALSE(client.socket());
    EXPECT_FALSE(client.credentials());
    // True also means that there is nothing to keep: without credentials there is no attempt and
    // no error. It must not be read as "connected".
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client.request("GetSceneList"); }, CONNECT_FIRST));
    EXPECT_TRUE(eventually([&] { return obs.open_connections() == 0; }));
}

// ---- keeping the connection ---------------------------------------------------------------------

TEST_F(ObsAdapterTest, KeepAliveAfterFiveSecondsOfSilence) {
    auto& client = connected();
    obs.clear_requests();
    // Just under the limit of five seconds since the last contact, so no keep-alive goes out.
    clock.advance(4.9);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_EQ(obs.count("GetVersion"), 0);
    // Sets the exact time, counted from the clock's start at 1000. Advancing by 0.1 after 4.9
    // could miss five seconds by a rounding error.
    clock.set(1000.0 + 5.0);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_EQ(obs.count("GetVersion"), 1);
    // The keep-alive was a contact: the next one is five seconds away again.
    clock.advance(4.0);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_EQ(obs.count("GetVersion"), 1);

    // Four seconds plus this one make five since the keep-alive, so the next one is due, and this
    // time it meets a dropped connection.
    clock.advance(1.0);
    obs.fault("GetVersion", Fault::drop, 0, 1);
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.maintain_connection(); }, LOST));
    EXPECT_FALSE(client.socket());
    EXPECT_TRUE(client.credentials());
}

// OBS quitting answers "not ready" for a moment before its port closes: for the keep-alive that is
// OBS going away, like a dropped or silent connection. An ordinary request keeps it as a refusal.
TEST_F(ObsAdapterTest, KeepAliveFailuresAreALostConnection) {
    // All three must end alike: ObsUnavailable, no socket, credentials kept. The code 207 matters
    // to the refusal case alone.
    const struct {
        const char* name;
        Fault fault;
        int code;
    } cases[] = {
        {"dropped", Fault::drop, 0},
        {"silent", Fault::silent, 0},
        {"not ready while quitting", Fault::reject, 207},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& client = connected();
        clock.advance(5.0);
        obs.fault("GetVersion", c.fault, c.code, 1);
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.maintain_connection(); }, LOST));
        EXPECT_FALSE(client.socket()) << "the connection is dropped";
        EXPECT_TRUE(client.credentials()) << "and reconnected later";
        // The next round's handshake begins with GetVersion, so a fault left over from this round
        // would hit the connect and not the keep-alive.
        obs.clear_faults();
    }
    auto& client = connected();
    obs.fault("GetSceneList", Fault::reject, 207, 1);
    EXPECT_THROW(client.request("GetSceneList", json::object()), ObsRequestError);
    EXPECT_TRUE(client.socket());
}

TEST_F(ObsAdapterTest, ReconnectAttemptsBackOffAndASuccessResetsTheDelay) {
    auto& client = connected();
    obs.refuse_connections(true);
    obs.drop_connections();
    // The client notices the dropped connection when it next uses it. This failed request is what
    // puts it into the waiting state.
    EXPECT_THROW(client.request("GetSceneList"), ObsUnavailable);
    const double start = clock.now();
    const int before = obs.connections();

    std::vector<double> attempts;
    // Moves the clock from 0 to 18 seconds in half-second steps. An attempt shows as a rise in the
    // server's connection count, which includes the ones it refuses.
    for (int step = 0; step <= 36; ++step) {
        clock.set(start + step * 0.5);
        const int seen = obs.connections();
        EXPECT_FALSE(client.maintain_connection());
        if (obs.connections() != seen) attempts.push_back(step * 0.5);
    }
    // The gaps are 1, 2, 4, 5 and 5 seconds: the delay doubles from one second and is capped at
    // five. After the attempt at 17 the next is due at 22.
    EXPECT_EQ(attempts, (std::vector<double>{0, 1, 3, 7, 12, 17}));
    EXPECT_EQ(obs.connections() - before, 6);
    EXPECT_TRUE(client.credentials());

    obs.refuse_connections(false);
    // Exactly the due time of the next attempt, 17 plus 5.
    clock.set(start + 22);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_TRUE(client.socket());
    // Success puts the delay back to one second and clears the due time, so a later outage starts
    // with an immediate attempt again.
    EXPECT_EQ(client.retry_delay(), 1.0);
    EXPECT_EQ(client.retry_at(), 0.0);
}

TEST_F(ObsAdapterTest, NotReadyDuringAReconnectIsRetried) {
    auto& client = connected();
    obs.drop_connections();
    EXPECT_THROW(client.request("GetSceneList"), ObsUnavailable);
    // Set after the connection is dropped, so it meets the GetVersion of the reconnect. Not ready
    // gives false instead of an exception and keeps the credentials for another attempt one second
    // later.
    obs.fault("GetVersion", Fault::reject, 207, 1);
    EXPECT_FALSE(client.maintain_connection());
    EXPECT_TRUE(client.credentials());
    clock.advance(1.0);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_TRUE(client.socket());
}

TEST_F(ObsAdapterTest, RefusedReconnectGivesUp) {
    auto& client = connected();
    obs.drop_connections();
    EXPECT_THROW(client.request("GetSceneList"), ObsUnavailable);
    // The reconnect now reaches an OBS that lacks a needed request. Waiting would not change that,
    // so the credentials are forgotten and the error goes to the caller once.
    obs.omit_request("SetSceneItemTransform");
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { client.maintain_connection(); }, "Версия OBS не поддерживает нужные команды"));
    EXPECT_FALSE(client.credentials());
    const int seen = obs.connections();
    // Far longer than the greatest delay of five seconds. The unchanged connection count shows
    // that the client has stopped trying, and true here means nothing is left to keep.
    clock.advance(60);
    EXPECT_TRUE(client.maintain_connection());
    EXPECT_EQ(obs.connections(), seen);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client.request("GetSceneList"); }, CONNECT_FIRST));
}

// ---- read projections ---------------------------------------------------------------------------

TEST_F(ObsAdapterTest, ReadProjectionSendsIdenticalReadsOnceAndRefusesWrites) {
    const long long item = obs.model()->add_item("Игра", "Микрофон");
    auto& client = connected();
    obs.clear_requests();
    {
        // The scope's lifetime is the memory's lifetime. Identical reads inside it are answered
        // from the first reply.
        auto scope = client.read_projection();
        client.request("GetInputList");
        // An explicit empty object is the same read as one without fields, so nothing is sent.
        client.request("GetInputList", json::object());
        // The same fields by value, in another order.
        client.request("GetSceneItemEnabled", json{{"sceneName", "Игра"}, {"sceneItemId", item}});
        client.request("GetSceneItemEnabled", json{{"sceneItemId", item}, {"sceneName", "Игра"}});
        // Same request type but other fields, so this is another read and is sent.
        client.request("GetInputList", json{{"inputKind", "ffmpeg_source"}});
        EXPECT_TRUE(fails_with<RuntimeError>(
            [&] {
                client.control_request("SetInputMute", json{{"inputName", "Микрофон"}, {"inputMuted", true}});
            },
            "OBS writes are forbidden inside a read projection"));
        // Refused before its missing fields matter, and through request() as well as
        // control_request(): both ways of writing are closed inside the scope.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { client.request("CreateSceneItem"); },
                                             "OBS writes are forbidden inside a read projection"));
    }
    // Five reads were asked for and three were sent. The request after the scope makes the third
    // GetInputList, as the memory has gone with the scope.
    EXPECT_EQ(obs.request_types(), (std::vector<std::string>{"GetInputList", "GetSceneItemEnabled", "GetInputList"}));
    client.request("GetInputList");
    EXPECT_EQ(obs.count("GetInputList"), 3);
    EXPECT_FALSE(obs.model()->input("Микрофон")->muted);
}

TEST_F(ObsAdapterTest, NestedProjectionsStartEmptyAndTheOuterMemoReturns) {
    auto& client = connected();
    obs.clear_requests();
    {
        auto outer = client.read_projection();
        client.request("GetInputList");
        {
            auto inner = client.read_projection();
            // The inner scope starts with an empty memory, so this is sent although the outer
            // scope knows the reply. The outer reply comes back into use when the inner scope
            // ends, which is why the count stays at 2.
            client.request("GetInputList");
            client.request("GetInputList");
        }
        client.request("GetInputList");
        EXPECT_EQ(obs.count("GetInputList"), 2);
        try {
            auto failing = client.read_projection();
            client.request("GetSceneList");
            // Leaves the scope by an exception. Its destructor must still bring back the outer
            // memory, and the reply read inside must not leak into it.
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
        client.request("GetSceneList");  // not remembered by the outer scope
        EXPECT_EQ(obs.count("GetSceneList"), 2);
        // A remembered reply is returned even after the connection dropped.
        obs.drop_connections();
        EXPECT_TRUE(client.request("GetInputList").contains("inputs"));
    }
    // Writes are allowed again outside.
    EXPECT_THROW(client.request("SetSceneItemEnabled", json{{"sceneName", "Игра"}}), ConnectionError);
}

TEST_F(ObsAdapterTest, ProjectionHoldsTheLockAgainstOtherThreads) {
    auto& client = connected();
    std::atomic<bool> other_done{false};
    std::thread other;
    {
        auto scope = client.read_projection();
        // Started while this thread holds the scope, so its request has to wait for the lock. The
        // holder's own request below still goes through, which means the lock can be taken again
        // by its owner.
        other = std::thread([&] {
            client.request("GetVideoSettings");
            other_done = true;
        });
        client.request("GetInputList");
        // The other thread cannot send while the scope lives.
        EXPECT_FALSE(eventually([&] { return other_done.load(); }, std::chrono::milliseconds(200)));
    }
    // Joined after the scope has ended. Joining inside it would wait for a thread that is itself
    // waiting for this one's lock.
    other.join();
    EXPECT_TRUE(other_done);
}

// ---- reads sent together ------------------------------------------------------------------------

const std::vector<ObsRead> SOME_READS{{"GetInputList"},
                                      {"GetVideoSettings"},
                                      {"GetInputSettings", {{"inputName", "Микрофон"}}},
                                      {"GetInputMute", {{"inputName", "Микрофон"}}}};

// Each read of SOME_READS as the caller asks for it, through its own allow-list.
std::vector<json> ask(ObsAdapter& client) {
    // A braced list is evaluated from left to right, so the requests go out in the order of
    // SOME_READS. GetInputMute has to go through control_request(), which is the list it is on.
    return {client.request("GetInputList"), client.request("GetVideoSettings"),
            client.request("GetInputSettings", json{{"inputName", "Микрофон"}}),
            client.control_request("GetInputMute", json{{"inputName", "Микрофон"}})};
}

TEST_F(ObsAdapterTest, PrefetchedReadsTravelInOneBatchAndAnswerTheRequestsThatFollow) {
    auto& client = connected();
    // Sets a value other than the default, so an answer made up by the client could not match by
    // chance.
    obs.model()->input("Микрофон")->muted = true;
    const std::vector<json> alone = ask(client);
    obs.clear_requests();
    // The batch's reply is the last contact; the answers from the projection are none.
    clock.advance(2.0);
    {
        auto scope = client.read_projection();
        // Fills the projection with four replies at the cost of one exchange. Both rounds of ask()
        // below are then answered from memory, with the same results as single requests.
        client.prefetch(SOME_READS);
        clock.advance(1.0);
        EXPECT_EQ(ask(client), alone);
        EXPECT_EQ(ask(client), alone);
    }
    const auto sent = obs.requests();
    ASSERT_EQ(sent.size(), SOME_READS.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].type, SOME_READS[i].type);
        EXPECT_EQ(sent[i].data, SOME_READS[i].fields);
        // The server numbers its batches from 1 and marks single requests with 0, as a later test
        // shows. So all four reads came in one batch.
        EXPECT_EQ(sent[i].batch, 1);
    }
    ASSERT_EQ(obs.batches().size(), 1u);
    const json options = obs.batches()[0];
    // A refused read must not stop the ones behind it, since each request has to get its own
    // result.
    EXPECT_EQ(options["haltOnFailure"], false);
    EXPECT_EQ(options["executionType"], 0);
    EXPECT_TRUE(std::regex_match(options["requestId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(sent[0].id, sent[1].id);
    // One second passed between the batch and the answers from memory. Had those counted as
    // contact, the keep-alive would be put off without OBS having been heard.
    EXPECT_EQ(client.last_contact(), clock.now() - 1.0);
}

TEST_F(ObsAdapterTest, PrefetchSendsOnlyWhatTheRequestsWouldAndWhatTheProjectionLacks) {
    obs.omit_request("GetInputVolume");
    auto& client = connected();
    obs.clear_requests();
    // Outside a projection there is no memory to hold the replies, so prefetching is an error and
    // sends nothing.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client.prefetch(SOME_READS); }, "obs_prefetch_outside_projection"));
    {
        auto scope = client.read_projection();
        client.request("GetInputList");
        // Seven reads are listed and three go out: the scene list once, the mute state and the
        // scene's items. Reads that their own request would refuse are skipped quietly, so the
        // refusal comes from the request and not from here.
        client.prefetch({{"GetInputList"},                                 // remembered already
                         {"GetSceneList"},                                 //
                         {"GetSceneList", json::object()},                 // the same read twice
                         {"GetInputMute", {{"inputName", "Микрофон"}}},    // on the control list, offered
                         {"GetInputVolume", {{"inputName", "Микрофон"}}},  // on the control list, not offered
                         {"GetStreamStatus"},                              // on neither list
                         {"GetSceneItemList", {{"sceneName", "Игра"}}}});
        // Fewer than two reads left: nothing goes ahead.
        client.prefetch({{"GetSceneList"}, {"GetVideoSettings"}, {"GetStreamStatus"}});
        // Two of these are remembered by now, so one is left. A single read gains nothing from a
        // batch and is left to its own request.
        client.prefetch({{"GetSceneList"}, {"GetInputList"}, {"GetVideoSettings"}});
        // A write is refused outright and not skipped: it would be a mistake of the caller, and
        // the rule of the projection holds for batches too.
        EXPECT_TRUE(fails_with<RuntimeError>(
            [&] {
                client.prefetch({{"GetSceneList"}, {"SetInputMute"}});
            },
            "OBS writes are forbidden inside a read projection"));
    }
    EXPECT_EQ(obs.request_types(),
              (std::vector<std::string>{"GetInputList", "GetSceneList", "GetInputMute", "GetSceneItemList"}));
    EXPECT_EQ(obs.batches().size(), 1u);

    // Without a connection nothing is sent, and each request says why as it always does.
    client.close();
    auto scope = client.read_projection();
    // Does not throw without a connection. The request that follows gives the proper error, so
    // callers need no separate handling here.
    client.prefetch(SOME_READS);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { client.request("GetInputList"); }, CONNECT_FIRST));
}

// A read that OBS refuses in a batch fails its own request as if sent alone, once.
TEST_F(ObsAdapterTest, ARefusedReadInABatchFailsItsOwnRequestAsIfSentAlone) {
    auto& client = connected();
    std::string alone;
    try {
        client.request("GetInputSettings", json{{"inputName", "Нет такого"}});
    } catch (const ObsRequestError& error) {
        alone = error.what();
    }
    // Asserted in full, because the later comparison would prove nothing if no exception had been
    // thrown and the text were empty.
    ASSERT_EQ(alone, "OBS отклонил GetInputSettings: 600 — источник «Нет такого»");
    obs.clear_requests();
    auto scope = client.read_projection();
    client.prefetch({{"GetInputList"}, {"GetInputSettings", {{"inputName", "Нет такого"}}}, {"GetVideoSettings"}});
    EXPECT_TRUE(client.request("GetInputList").contains("inputs"));
    // Raised from the batch's stored result without sending: the server still counts three
    // requests afterwards.
    EXPECT_TRUE(fails_with<ObsRequestError>(
        [&] {
            client.request("GetInputSettings", json{{"inputName", "Нет такого"}});
        },
        alone));
    EXPECT_EQ(client.request("GetVideoSettings")["baseWidth"], 1920);
    EXPECT_EQ(obs.requests().size(), 3u);
    // Asked again, it is sent again, alone.
    EXPECT_THROW(client.request("GetInputSettings", json{{"inputName", "Нет такого"}}), ObsRequestError);
    // The stored refusal was used up by the first request. Asking again is the fourth request and
    // goes out alone, so a source that has appeared meanwhile would be found.
    ASSERT_EQ(obs.requests().size(), 4u);
    EXPECT_EQ(obs.requests()[3].batch, 0);
    EXPECT_TRUE(client.socket());
}

TEST_F(ObsAdapterTest, BatchRepliesThatCannotAnswerEveryReadAreALostConnection) {
    using BatchFault = FakeObsServer::BatchFault;
    // `lost` tells the two outcomes apart: the disturbance can be passed over and the reads are
    // answered as usual, or the reply cannot be trusted to answer every read and the connection is
    // dropped.
    struct Case {
        const char* name;
        std::function<void(FakeObsServer&)> spoil;
        bool lost;
    };
    // Results are matched by request id, so a reversed order does no harm, and foreign replies and
    // events are skipped. A missing, foreign or repeated result breaks the one-to-one match with
    // the reads, and the whole batch fails.
    const Case cases[] = {
        {"results reversed", [](FakeObsServer& f) { f.batch_fault(BatchFault::reversed, 1); }, false},
        {"another batch's reply first",
         [](FakeObsServer& f) { f.fault("GetVideoSettings", Fault::other_id_first, 0, 1); }, false},
        {"an event first", [](FakeObsServer& f) { f.fault("GetVideoSettings", Fault::event_first, 0, 1); }, false},
        {"a result missing", [](FakeObsServer& f) { f.batch_fault(BatchFault::missing_result, 1); }, true},
        {"a result for another request id", [](FakeObsServer& f) { f.batch_fault(BatchFault::other_result_id, 1); },
         true},
        {"a result twice", [](FakeObsServer& f) { f.batch_fault(BatchFault::repeated_result, 1); }, true},
        {"no results", [](FakeObsServer& f) { f.batch_fault(BatchFault::no_results, 1); }, true},
        {"a reply that is not JSON", [](FakeObsServer& f) { f.fault("GetInputList", Fault::not_json, 0, 1); }, true},
        {"dropped before the reply", [](FakeObsServer& f) { f.fault("GetInputSettings", Fault::drop, 0, 1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& client = connected();
        obs.model()->input("Микрофон")->muted = true;
        const std::vector<json> alone = ask(client);
        // Comes after ask(), because these faults work once and the single requests would
        // otherwise use them up before the batch. Connecting later than this would carry the same
        // risk.
        c.spoil(obs);
        auto scope = client.read_projection();
        if (!c.lost) {
            client.prefetch(SOME_READS);
            EXPECT_EQ(ask(client), alone);
            EXPECT_TRUE(client.socket());
            continue;
        }
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.prefetch(SOME_READS); }, LOST));
        EXPECT_FALSE(client.socket());
        EXPECT_TRUE(client.credentials());
        // The failed batch left no replies behind, not even for reads whose results were in order;
        // the request finds neither memory nor connection.
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.request("GetInputList"); }, WAITING));
    }
}

TEST_F(ObsAdapterTest, ASilentBatchIsALostConnection) {
    auto& client = connected();
    // One silent read is enough to hold back the reply of the whole batch, so prefetch() waits in
    // vain and drops the connection as a single request would.
    obs.fault("GetInputSettings", Fault::silent, 0, 1);
    auto scope = client.read_projection();
    EXPECT_TRUE(fails_with<ObsUnavailable>([&] { client.prefetch(SOME_READS); }, LOST));
    EXPECT_FALSE(client.socket());
}

TEST_F(ObsAdapterTest, RememberedRepliesAreReadWithoutSending) {
    auto& client = connected();
    // Outside a projection nothing is remembered. remembered() answers with an empty result and
    // neither throws nor sends.
    EXPECT_FALSE(client.remembered("GetInputList"));
    obs.clear_requests();
    auto scope = client.read_projection();
    EXPECT_FALSE(client.remembered("GetInputList"));
    client.prefetch({{"GetInputList"}, {"GetInputSettings", {{"inputName", "Нет такого"}}}});
    const auto list = client.remembered("GetInputList");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->contains("inputs"));
    // A refusal is no reply, and stays to be raised by its request.
    EXPECT_FALSE(client.remembered("GetInputSettings", json{{"inputName", "Нет такого"}}));
    // Looking with remembered() did not use up the refusal. The request raises it from memory, and
    // the count of two shows that only the batch was sent.
    EXPECT_THROW(client.request("GetInputSettings", json{{"inputName", "Нет такого"}}), ObsRequestError);
    EXPECT_EQ(obs.requests().size(), 2u);
}

}  // namespace
}  // namespace lumarest
