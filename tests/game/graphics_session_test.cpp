/*
 * Runs the graphics session against a scripted local server and checks what comes out: callbacks,
 * requests sent, the config file and the credential store. The server picks its replies from state
 * the test sets, so an answer has to be scripted before the request that should get it. Tests of
 * the loop drive it on their own thread, and each attempt is complete when the call returns. Tests
 * of the threaded session have a worker running beside them, so they wait for an effect before
 * checking it and read what the callbacks collected under a lock. Time limits are crossed by
 * advancing a fake clock instead of sleeping.
 */
#include "game/graphics_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/errors.h"
#include "core/files.h"
#include "credentials/credential_store.h"
#include "game/backend_transport.h"
#include "game/game_records.h"
#include "game/graphics_session_loop.h"
#include "support/club_simulator.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/fake_credential_backend.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace lumarest {
namespace {

using testing::active;
using testing::eventually;
using testing::FakeClock;
using testing::FakeCredentialBackend;
using testing::game_record;
using testing::RecordedRequest;
using testing::TempDir;
using testing::TestHttpServer;
using testing::TestReply;

TestReply json_answer(const json& value, int status = 200, const testing::HeaderList& headers = {}) {
    return testing::json_reply(status, QByteArray::fromStdString(write_json(value, JsonStyle::spaced_raw())), headers);
}

// The tests search files and status texts for this string, so it must not occur in anything else
// they write.
constexpr const char* DEVICE_TOKEN = "dev-7Qw9-Zx81-secret-token";
// Tests put a token under this name directly and also look here after a pairing. It must match the
// name the session reads, or a device set up as paired would start pairing.
constexpr const char* TOKEN_TARGET = "Ravelto Broadcast/device/graphics-only-device";
constexpr const char* NO_FRESH_DATA = "Нет свежих данных игры. Последние роли сохранены";
// The re-pair test compares this text with the output of canonical_json, so it must stay in that
// exact form: keys sorted, no spaces.
constexpr const char* PLACEHOLDER = R"({"phase":"unknown","players":[],"stale":true,"version":0})";
constexpr const char* KEYRING_WAIT = "Ожидаем хранилище ключей…";
constexpr const char* UNUSABLE = "Данные судьи недоступны. Роли скрыты; звук и камера сохранены.";

// The scripted club: pairing codes, approval on demand, and a queue of connection-state answers.
class Club {
public:
    Club() : server_(TestHttpServer::Options{false, testing::localhost_certificate()}) {
        server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
    }

    // Runs before the members are destroyed. A request still held would otherwise keep the
    // server's thread waiting, for up to 20 seconds, while the server is being torn down.
    ~Club() { release(); }

    std::string origin() const { return server_.origin(); }
    TestHttpServer& server() { return server_; }

    void approve(json approval) {
        std::lock_guard lock(mutex_);
        approval_ = std::move(approval);
    }
    // Any status but 0 fails the polls of a pairing; 0 returns them to the approval logic.
    // Requests for a new code are not affected.
    void fail_pairing_polls(int status) {
        std::lock_guard lock(mutex_);
        pairing_poll_status_ = status;
    }
    // Answers for the connection-state requests, in order; the last one repeats.
    void answer_state(TestReply reply) {
        std::lock_guard lock(mutex_);
        states_.push_back(std::move(reply));
    }
    void answer_state(const json& envelope) { answer_state(json_answer(envelope)); }
    // From now on every connection-state request gets this answer.
    void answer_only(TestReply reply) {
        std::lock_guard lock(mutex_);
        // Drops whatever is still queued. The single reply left then repeats, because answer()
        // removes the front only while more than one is queued.
        states_.assign(1, std::move(reply));
    }
    void answer_only(const json& envelope) { answer_only(json_answer(envelope)); }
    // The next connection-state request waits until release().
    void hold_next() {
        std::lock_guard lock(mutex_);
        hold_ = true;
        // An earlier release() leaves this flag set; without the reset the next hold would end at
        // once.
        released_ = false;
    }
    // Turns true only when the held request has reached the server, so a test that waits for it
    // knows a request is in flight.
    bool holding() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int pairings_issued() {
        std::lock_guard lock(mutex_);
        return codes_;
    }

private:
    // Runs on the server's thread; holding it holds every connection, which these tests never mind.
    TestReply answer(const RecordedRequest& request) {
        std::unique_lock lock(mutex_);
        if (request.target == "/v1/broadcast/pairings") {
            ++codes_;
            // The first code differs from later ones, so a status text shows whether the session
            // kept its pairing or asked for a new one.
            return json_answer({{"code", codes_ == 1 ? "0123456789" : "ABCDEF0123"},
                                {"pairingId", "pairing-" + std::to_string(codes_)},
                                {"pollToken", "poll-secret"}});
        }
        if (request.target == "/v1/broadcast/pairings/poll") {
            // A scripted failure goes before the approval, so a pairing can be approved and still
            // fail its polls.
            if (pairing_poll_status_) return json_answer({{"error", "x"}}, pairing_poll_status_);
            return json_answer(approval_.is_null() ? json{{"approved", false}} : approval_);
        }
        if (hold_) {
            // Cleared before the wait, so one call of hold_next() holds one request and those
            // after it pass.
            hold_ = false;
            held_ = true;
            // The wait gives up the mutex, so the test can still call the setters while the
            // request is held. The reply is picked from the queue only afterwards: a held request
            // gets what is scripted at the moment of release, not what was there when it arrived.
            // The time limit ends a hold nobody releases.
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            held_ = false;
        }
        // An empty queue answers 500 instead of reading the front of an empty deque, so a test
        // that forgot to script an answer sees a failed attempt.
        if (states_.empty()) return json_answer({{"error", "nothing scripted"}}, 500);
        TestReply reply = states_.front();
        // With A and B queued, three requests get A, B and B.
        if (states_.size() > 1) states_.pop_front();
        return reply;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    json approval_;
    int pairing_poll_status_ = 0;
    std::deque<TestReply> states_;
    bool hold_ = false, held_ = false, released_ = false;
    int codes_ = 0;
    // Declared last, so it is destroyed first: its handler uses the mutex, the queue and the flags
    // above, which have to outlive it.
    TestHttpServer server_;
};

// `clock` (default: the system's) ends the transport's requests; real time only after a minute.
std::shared_ptr<BackendTransport> make_transport(const std::string& origin, const CredentialStore& store,
                                                 MonotonicClock clock = {}) {
    BackendTransportOptions options;
    options.credentials = store;
    if (clock) {
        options.clock = std::move(clock);
        options.backstop_seconds = 60;
    }
    return std::make_shared<BackendTransport>(origin, GRAPHICS_ACCOUNT, std::move(options));
}

// Looks for the literal bytes in regular files at any depth and stops at the first hit.
// Directories are skipped because they cannot be read as files.
bool file_tree_contains(const std::filesystem::path& root, const std::string& needle) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        if (read_file(entry.path()).find(needle) != std::string::npos) return true;
    }
    return false;
}

// What the session's callbacks received.
struct Seen {
    // The callbacks take this on whichever thread the session runs on. The getters below lock it
    // themselves and it is not recursive, so they must not be called while it is held.
    std::mutex mutex;
    std::vector<json> published;
    std::vector<std::string> statuses;
    // Each record with its round-trip time. An unusable answer arrives as a null record with a
    // time of 0.
    std::vector<std::pair<json, long long>> states;
    int revokes = 0;

    // Returns a copy, which stays valid while the worker goes on publishing; null when nothing has
    // been published yet.
    json last_published() {
        std::lock_guard lock(mutex);
        return published.empty() ? json() : published.back();
    }
    std::string last_status() {
        std::lock_guard lock(mutex);
        return statuses.empty() ? std::string() : statuses.back();
    }
    std::size_t publish_count() {
        std::lock_guard lock(mutex);
        return published.size();
    }
    // Searches all the texts received so far, so a short-lived status is found even after others
    // have replaced it. A test that reuses the fixture has to clear the list first.
    bool saw_status(const std::string& text) {
        std::lock_guard lock(mutex);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
};

// The loop's single attempts (`tick`, `poll`) and the session's thread run against one scripted club.
class GraphicsSessionTest : public ::testing::Test {
protected:
    void write_config(const std::string& text) { replace_file(root_ / "game.json", text); }
    // Goes straight to the backend, as if an earlier run had stored the token.
    void store_token(const std::string& token) { backend_->put(TOKEN_TARGET, token); }
    // Call this before make(): the config file is parsed while the session is built. Both parts
    // are needed, since a club without a token, or a token without a club, leads to pairing.
    void pair_device(const json& config = {{"clubId", 17}}) {
        write_config(write_json(config, JsonStyle::spaced_raw()));
        store_token(DEVICE_TOKEN);
    }

    // A GraphicsSessionLoop driven by the test, or a GraphicsSession that runs it on its thread.
    template <class Link>
    std::unique_ptr<Link> make(std::optional<PollBackoff> backoff = std::nullopt, MonotonicClock transport_clock = {}) {
        // Kept in the fixture so that tests can ask which token it holds. Each call of make()
        // replaces it, so a new session starts with a new transport.
        transport_ = make_transport(club_.origin(), store_, std::move(transport_clock));
        GraphicsSession::Parts parts;
        parts.transport = transport_;
        parts.credentials = store_;
        // The session's own time moves only when a test advances this clock. The transport has a
        // separate one, so advancing this does not end a request.
        parts.clock = clock_.fn();
        // The default back-off takes the low end of its range, which makes delays exact: the first
        // retry comes after 1 second rather than after a random time.
        parts.backoff = backoff ? std::move(backoff)
                                : std::optional<PollBackoff>(PollBackoff([](double low, double) { return low; }));
        // The callbacks capture the fixture, so the link must be destroyed before it. Tests hold
        // it in a local variable, which ends with the test body.
        auto link = std::make_unique<Link>(
            root_.path(),
            [this](const json& state) {
                std::lock_guard lock(seen_.mutex);
                seen_.published.push_back(state);
            },
            [this](const std::string& text) {
                std::lock_guard lock(seen_.mutex);
                seen_.statuses.push_back(text);
            },
            parse_json(PLACEHOLDER), parts);
        // Both handlers are set before the link is returned, so a test cannot start it too early
        // and miss a record or a refusal.
        link->on_state([this](const json& record, long long rtt) {
            std::lock_guard lock(seen_.mutex);
            seen_.states.emplace_back(record, rtt);
        });
        link->on_revoke([this] {
            std::lock_guard lock(seen_.mutex);
            ++seen_.revokes;
        });
        return link;
    }
    template <class... Args>
    std::unique_ptr<GraphicsSessionLoop> make_loop(Args&&... args) {
        return make<GraphicsSessionLoop>(std::forward<Args>(args)...);
    }
    template <class... Args>
    std::unique_ptr<GraphicsSession> make_session(Args&&... args) {
        return make<GraphicsSession>(std::forward<Args>(args)...);
    }

    std::string config_text() { return read_file(root_ / "game.json"); }

    TempDir root_;
    Club club_;
    FakeClock clock_;
    std::shared_ptr<FakeCredentialBackend> backend_ = std::make_shared<FakeCredentialBackend>();
    // Built from backend_, which therefore has to be declared above it.
    CredentialStore store_{backend_};
    std::shared_ptr<BackendTransport> transport_;
    Seen seen_;
};

TEST_F(GraphicsSessionTest, PairsToAClubAndKeepsTheTokenOffTheDisk) {
    auto session = make_loop();
    session->tick();
    // The first tick asks for a code and polls that pairing straight away. The code is therefore
    // reported twice: once when issued, once when the poll finds no approval.
    EXPECT_EQ(seen_.statuses,
              (std::vector<std::string>{KEYRING_WAIT, "Код подключения: 0123456789", "Код подключения: 0123456789"}));
    session->tick();  // not approved yet: the held pairing is polled again, no new code
    EXPECT_EQ(club_.pairings_issued(), 1);
    EXPECT_EQ(seen_.last_status(), "Код подключения: 0123456789");

    club_.approve({{"approved", true}, {"deviceToken", DEVICE_TOKEN}, {"clubId", 17}, {"gameId", 5}});
    session->tick();
    EXPECT_EQ(seen_.last_status(), "Клуб подключён. Ожидаем игру");
    EXPECT_EQ(backend_->item(TOKEN_TARGET), DEVICE_TOKEN);
    EXPECT_EQ(transport_->token(), DEVICE_TOKEN);
    // The approval named both a club and a game. Only the club is written, and the token is not in
    // the file.
    EXPECT_EQ(parse_json(config_text()), (json{{"clubId", 17}}));
    EXPECT_FALSE(std::filesystem::exists(root_ / "game.tmp"));

    club_.answer_state(active(game_record(5001, 3)));
    session->tick();
    EXPECT_EQ(seen_.last_status(), "Игра подключена");
    const auto requests = club_.server().requests();
    // The four ticks add up to five: one request for a code, three polls of the pairing and one
    // for the connection state.
    ASSERT_GE(requests.size(), 5u);
    // Stops one short of the end, because the last request is the state request, the one that must
    // carry the token.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST") << requests[i].target.toStdString();
        EXPECT_FALSE(requests[i].headers.get("Authorization").has_value()) << "pairing carries no credential";
    }
    EXPECT_EQ(parse_json(requests[1].body.toStdString()),
              (json{{"pairingId", "pairing-1"}, {"pollToken", "poll-secret"}}));
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().target, "/v1/broadcast/clubs/17/connection-state");
    EXPECT_EQ(requests.back().headers.get("Authorization"), std::string("Bearer ") + DEVICE_TOKEN);

    EXPECT_FALSE(file_tree_contains(root_.path(), DEVICE_TOKEN));
    for (const auto& text : seen_.statuses) EXPECT_EQ(text.find(DEVICE_TOKEN), std::string::npos);
}

TEST_F(GraphicsSessionTest, PairsToOneGame) {
    auto session = make_loop();
    // The number 1 counts as approved, and an empty clubId counts as none, so the game is the one
    // that gets used. Asking for the code and seeing the approval both fit into a single tick.
    club_.approve({{"approved", 1}, {"deviceToken", DEVICE_TOKEN}, {"clubId", ""}, {"gameId", "g-77"}});
    session->tick();
    EXPECT_EQ(seen_.last_status(), "Игра подключена");
    EXPECT_EQ(parse_json(config_text()), (json{{"gameId", "g-77"}}));
    club_.answer_state(active(game_record("g-77", 1)));
    session->tick();
    EXPECT_EQ(club_.server().requests().back().target, "/v1/broadcast/games/g-77/connection-state");
}

TEST_F(GraphicsSessionTest, WhichPathIsPolled) {
    struct Case {
        const char* config;
        bool token;
        std::string first_path;
    };
    // Polling takes a stored token and an identifier; with either missing the session pairs. The
    // values 0 and "" count as no identifier, a club goes before a game, and a clubId of 0 falls
    // back to the game. The identifier is percent-encoded, so "a/../b?c" stays one path segment
    // and cannot change the route or begin a query.
    const Case cases[] = {
        {R"({"clubId": 17})", false, "/v1/broadcast/pairings"},
        {"{}", true, "/v1/broadcast/pairings"},
        {R"({"clubId": 0, "gameId": ""})", true, "/v1/broadcast/pairings"},
        {R"({"gameId": 5})", true, "/v1/broadcast/games/5/connection-state"},
        {R"({"gameId": 5, "clubId": 17})", true, "/v1/broadcast/clubs/17/connection-state"},
        {R"({"gameId": 5, "clubId": 0})", true, "/v1/broadcast/games/5/connection-state"},
        {R"({"clubId": "a/../b?c"})", true, "/v1/broadcast/clubs/a%2F..%2Fb%3Fc/connection-state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // Each case gets its own directory, store and server, since a pairing or a request from
        // the case before would distort the result.
        TempDir root;
        replace_file(root / "game.json", c.config);
        auto backend = std::make_shared<FakeCredentialBackend>();
        if (c.token) backend->put(TOKEN_TARGET, DEVICE_TOKEN);
        CredentialStore store(backend);
        Club club;
        club.answer_state(active(game_record(5, 1)));
        GraphicsSession::Parts parts;
        parts.transport = make_transport(club.origin(), store);
        parts.credentials = store;
        GraphicsSessionLoop loop(
            root.path(), [](const json&) {}, [](const std::string&) {}, parse_json(PLACEHOLDER), parts);
        loop.poll();
        const auto requests = club.server().requests();
        ASSERT_FALSE(requests.empty());
        // Only the first request is compared: an attempt that pairs goes on to poll its new
        // pairing and so sends more than one.
        EXPECT_EQ(requests.front().target.toStdString(), c.first_path);
        if (c.first_path == "/v1/broadcast/pairings") {
            EXPECT_EQ(read_file(root / "game.json"), c.config) << "the file stays until a pairing is approved";
        }
    }
}

TEST_F(GraphicsSessionTest, ConfigurationThatIsNotJsonFailsConstruction) {
    write_config("{\"clubId\": ");
    // The session is never started, so the error has to come from the constructor reading the
    // file.
    EXPECT_THROW(make_session(), ValueError);
}

// What the reader makes of each answer reaches the callbacks: the taken state published and the
// record handed on, nothing for an older record, the revoked state for an unusable answer.
TEST_F(GraphicsSessionTest, EachAnswerReachesTheCallbacks) {
    pair_device();
    auto loop = make_loop();
    // Queued in the order of the four ticks below: version 3 is taken, version 2 is older, the
    // third has a status that makes it unusable, and the last says that no game is running.
    club_.answer_state(active(game_record(5, 3)));
    club_.answer_state(active(game_record(5, 2)));
    club_.answer_state(json_answer({{"status", "maintenance"}}));
    club_.answer_state(json_answer({{"status", "waiting_for_game"}, {"serverNowMs", 1}}));

    loop->tick();
    EXPECT_EQ(seen_.statuses, (std::vector<std::string>{KEYRING_WAIT, "Игра подключена"}));
    ASSERT_EQ(seen_.published.size(), 1u);
    const json live = seen_.published[0];
    EXPECT_EQ(live["version"], 3);
    EXPECT_EQ(live["stale"], false);
    // The published state carries a full address, built on the server's origin.
    EXPECT_EQ(live["players"][0]["avatarUrl"], club_.origin() + "/assets/avatars/1.jpg");
    ASSERT_EQ(seen_.states.size(), 1u);
    EXPECT_EQ(seen_.states[0].first, game_record(5, 3));

    loop->tick();
    EXPECT_EQ(seen_.publish_count(), 1u) << "an older record publishes nothing";
    EXPECT_EQ(seen_.states.size(), 1u);
    // The older record sends no status text either.
    EXPECT_EQ(seen_.statuses.size(), 2u);

    loop->tick();
    EXPECT_EQ(seen_.last_status(), UNUSABLE);
    ASSERT_EQ(seen_.states.size(), 2u);
    EXPECT_TRUE(seen_.states[1].first.is_null());
    EXPECT_EQ(seen_.states[1].second, 0);
    // The revoked state is the last good one with the roles taken out: the version stays 3. It is
    // stale but not marked as lost contact, because the server did answer.
    const json revoked = seen_.last_published();
    EXPECT_EQ(revoked["version"], 3);
    EXPECT_EQ(revoked["stale"], true);
    EXPECT_EQ(revoked["connectionLost"], false);
    EXPECT_TRUE(revoked["players"][0]["role"].is_null());
    // An unusable answer hides the roles but is not a refusal, so on_revoke stays silent.
    EXPECT_EQ(seen_.revokes, 0);

    loop->tick();
    EXPECT_EQ(seen_.last_status(), "Ожидаем следующую игру");
    EXPECT_EQ(seen_.last_published()["gameId"], "waiting");
    ASSERT_EQ(seen_.states.size(), 3u);
    EXPECT_EQ(seen_.states[2].first["connectionStatus"], "waiting_for_game");
}

TEST_F(GraphicsSessionTest, RefusalCallsOnRevokeOnceAndKeepsPolling) {
    pair_device();
    auto session = make_loop();
    club_.answer_state(active(game_record(5, 1)));
    // poll() makes one attempt and returns the seconds to wait before the next: half a second
    // after an accepted answer.
    EXPECT_DOUBLE_EQ(session->poll(), 0.5);
    club_.answer_only(json_answer({{"error", "revoked"}}, 401));
    // Repeated refusals keep the same 1 second delay and the same text, while the callback is
    // counted once for all three.
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(session->poll(), 1.0);
        EXPECT_EQ(seen_.last_status(), "Доступ отозван. Переподключите игру в кабинете клуба");
    }
    EXPECT_EQ(seen_.revokes, 1);
    const json state = seen_.last_published();
    EXPECT_EQ(state["stale"], true);
    EXPECT_EQ(state["connectionLost"], false);
    EXPECT_EQ(state["rolesVisible"], false);
    // Only the role is blanked; what is public at the table, such as the nominated seat, stays.
    EXPECT_TRUE(state["players"][0]["role"].is_null());
    EXPECT_EQ(state["players"][0]["nominatedSeat"], 2);
    EXPECT_EQ(transport_->token(), DEVICE_TOKEN) << "a refusal keeps the token";

    // An accepted answer clears the mark; the next refusal is reported again.
    club_.answer_only(active(game_record(5, 2)));
    EXPECT_DOUBLE_EQ(session->poll(), 0.5);
    EXPECT_EQ(seen_.last_status(), "Игра подключена");
    // The first refusal was a 401, this one is a 403; both are treated as a refusal.
    club_.answer_only(json_answer({{"error", "revoked"}}, 403));
    session->poll();
    EXPECT_EQ(seen_.revokes, 2);
}

TEST_F(GraphicsSessionTest, NoConnectionText) {
    struct Case {
        bool roles_visible;
        double jitter;
        TestReply failure;
        std::string status;
        double delay;
    };
    // The shown delay is rounded up: 1.1 seconds reads as 2, while poll() still returns 1.1. A
    // Retry-After of 12 replaces the 1 second back-off. Whether the text says the roles are kept
    // or hidden follows the last accepted record. An HTML page sent with status 200 and an active
    // record that lacks its fields both count as a failed connection, not as unusable data.
    const Case cases[] = {
        {true, 1.1, json_answer({{"error", "x"}}, 500),
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 2 с", 1.1},
        {false, 1.0, json_answer({{"error", "x"}}, 500), "Нет связи с сервером Ravelto. Роли скрыты; повтор через 1 с",
         1.0},
        {true, 1.0, TestReply{testing::http_answer(200, "<html>", {{"Content-Type", "text/html"}})},
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 1 с", 1.0},
        {true, 1.0, TestReply{QByteArray(), 0, -1, true},
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 1 с", 1.0},
        {true, 1.0, json_answer({{"error", "x"}}, 503),
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 1 с", 1.0},
        {true, 1.0, json_answer(json::object(), 503, {{"Retry-After", "12"}}),
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 12 с", 12.0},
        {true, 1.0, json_answer(active(json{{"gameId", 5}})),
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 1 с", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        write_config(R"({"clubId": 17})");
        store_token(DEVICE_TOKEN);
        const double jitter = c.jitter;
        // A new loop for each case starts with a fresh back-off and no known version, so version 1
        // is accepted again.
        auto session = make_loop(PollBackoff([jitter](double, double) { return jitter; }));
        club_.answer_only(active(game_record(5, 1, 0, c.roles_visible)));
        ASSERT_DOUBLE_EQ(session->poll(), 0.5);
        ASSERT_EQ(seen_.last_status(), "Игра подключена");
        club_.answer_only(c.failure);
        // No lock is needed here: the loop runs on this thread and nothing is called between
        // polls.
        seen_.states.clear();
        EXPECT_DOUBLE_EQ(session->poll(), c.delay);
        EXPECT_EQ(seen_.last_status(), c.status);
        const json state = seen_.last_published();
        EXPECT_EQ(state["connectionLost"], true);
        EXPECT_EQ(state["stale"], true);
        // Lost contact keeps a role that was visible and leaves a hidden one null; a refusal or an
        // unusable answer removes it in either case.
        EXPECT_EQ(state["players"][0]["role"], c.roles_visible ? json("mafia") : json());
        EXPECT_EQ(state["players"][0]["isSpeaking"], false);
        EXPECT_EQ(seen_.states.size(), 1u);
        EXPECT_EQ(seen_.revokes, 0);
    }
}

TEST_F(GraphicsSessionTest, NotFoundDuringPairingAsksForANewCode) {
    auto session = make_loop();
    // The first poll still gets its code, since only the poll of the pairing fails. The 404 then
    // makes the loop forget that pairing.
    club_.fail_pairing_polls(404);
    session->poll();
    EXPECT_EQ(club_.pairings_issued(), 1);
    EXPECT_EQ(seen_.last_status(), "Нет связи с сервером Ravelto. Роли скрыты; повтор через 1 с");
    club_.fail_pairing_polls(0);
    session->poll();
    // The next attempt asks for a new code instead of polling the pairing the server no longer
    // knows.
    EXPECT_EQ(club_.pairings_issued(), 2);
    EXPECT_EQ(seen_.last_status(), "Код подключения: ABCDEF0123");

    club_.fail_pairing_polls(500);
    session->poll();
    session->poll();
    EXPECT_EQ(club_.pairings_issued(), 2) << "other failures keep the pairing";
}

TEST_F(GraphicsSessionTest, FailuresInsideThePairingTakeTheFailureRoad) {
    struct Case {
        const char* name;
        json approval;
        bool store_fails;
    };
    // Three approvals that lack something needed, with an empty token and a clubId of 0 counting
    // as missing, and one complete approval whose token cannot be stored.
    const Case cases[] = {
        {"no token", {{"approved", true}, {"clubId", 17}}, false},
        {"empty token", {{"approved", true}, {"deviceToken", ""}, {"clubId", 17}}, false},
        {"no identifier", {{"approved", true}, {"deviceToken", DEVICE_TOKEN}, {"clubId", 0}}, false},
        {"store refuses", {{"approved", true}, {"deviceToken", DEVICE_TOKEN}, {"clubId", 17}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        auto backend = std::make_shared<FakeCredentialBackend>();
        if (c.store_fails) backend->fail_writes(5);
        CredentialStore store(backend);
        Club club;
        club.approve(c.approval);
        std::vector<std::string> statuses;
        GraphicsSession::Parts parts;
        parts.transport = make_transport(club.origin(), store);
        parts.credentials = store;
        GraphicsSessionLoop loop(
            root.path(), [](const json&) {}, [&](const std::string& s) { statuses.push_back(s); },
            parse_json(PLACEHOLDER), parts);
        // No back-off is passed in here, so the delay is not fixed and only a lower bound is
        // checked.
        EXPECT_GT(loop.poll(), 0.9);
        // A match at position 0 tests for a prefix; the rest of the text depends on the delay.
        EXPECT_EQ(statuses.back().rfind("Нет связи с сервером Ravelto. ", 0), 0u) << statuses.back();
        // A failed pairing leaves nothing half done: the transport has no token and no config file
        // exists, even when it was the store that failed.
        EXPECT_FALSE(parts.transport->token().has_value());
        EXPECT_FALSE(std::filesystem::exists(root / "game.json"));
    }
}

TEST_F(GraphicsSessionTest, OlderRecordsForFifteenSecondsShowContactLost) {
    pair_device();
    auto session = make_session();
    club_.answer_state(active(game_record(5, 9)));
    club_.answer_state(active(game_record(5, 3)));
    session->start();
    // The first request gets version 9 and the second version 3. A third starts only after the
    // second has been handled, so by now an older record has been turned down.
    ASSERT_TRUE(eventually([&] { return club_.server().requests().size() >= 3; }));
    EXPECT_EQ(seen_.last_published()["version"], 9);
    EXPECT_EQ(seen_.last_published()["connectionLost"], false);
    EXPECT_EQ(seen_.last_status(), "Игра подключена");
    // Just past the fifteen-second limit. Requests are still being answered, but an older record
    // does not count as fresh contact.
    clock_.advance(15.5);
    ASSERT_TRUE(eventually([&] { return seen_.last_status() == NO_FRESH_DATA; }));
    const json state = seen_.last_published();
    EXPECT_EQ(state["connectionLost"], true);
    EXPECT_EQ(state["version"], 9);
    EXPECT_EQ(state["stale"], true);
    // The roles were visible and nobody revoked them, so they stay on screen.
    EXPECT_EQ(state["players"][0]["role"], "mafia");

    // Has to be newer than version 9, or it would be turned down like the others.
    club_.answer_only(active(game_record(5, 10)));
    ASSERT_TRUE(eventually([&] { return seen_.last_status() == "Игра подключена"; }));
    EXPECT_EQ(seen_.last_published()["version"], 10);
    EXPECT_EQ(seen_.last_published()["connectionLost"], false);
    session->close();
}

// Past the contact limit, an attempt that said why it got nothing usable keeps its own text.
TEST_F(GraphicsSessionTest, ContactLimitKeepsTheTextOfAFailedOrUnusableAttempt) {
    struct Case {
        TestReply answer;
        std::string status;
    };
    // The back-off used below divides the low end by 20, so a delay of 1 second becomes 0.05. The
    // text still says 1 because the shown delay is rounded up.
    const Case cases[] = {
        {json_answer({{"status", "state_unavailable"}}),
         "Данные судьи недоступны. Роли скрыты; звук и камера сохранены."},
        {json_answer({{"error", "x"}}, 500),
         "Нет связи с сервером Ravelto. Последние роли сохранены; повтор через 1 с"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard lock(seen_.mutex);
            // The fixture is shared by both cases, and saw_status() would otherwise find the
            // connected text of the first case at once.
            seen_.statuses.clear();
        }
        write_config(R"({"clubId": 17})");
        store_token(DEVICE_TOKEN);
        // Short back-off delays, so that several failed passes take little time.
        auto session = make_session(PollBackoff([](double low, double) { return low / 20; }));
        club_.answer_only(active(game_record(5, 9)));
        session->start();
        ASSERT_TRUE(eventually([&] { return seen_.saw_status("Игра подключена"); }));
        // A request counted after the answer changed gets the new answer; the request after the
        // next one starts only once the pass of the next one has ended.
        const auto passes_with_new_answer = [&] {
            const std::size_t before = club_.server().requests().size();
            return eventually([&] { return club_.server().requests().size() >= before + 2; });
        };
        club_.answer_only(c.answer);
        // Lets the worker take in the new answer before the clock moves, so the limit is crossed
        // by a session that is already failing. The second wait covers passes made after the
        // limit.
        ASSERT_TRUE(passes_with_new_answer());
        clock_.advance(15.5);
        ASSERT_TRUE(passes_with_new_answer());
        // Closed before the checks, so that the worker does not add another status while they run.
        session->close();
        EXPECT_EQ(seen_.last_status(), c.status);
        EXPECT_FALSE(seen_.saw_status(NO_FRESH_DATA));
        EXPECT_EQ(seen_.last_published()["stale"], true);
    }
}

TEST_F(GraphicsSessionTest, RePairDuringARequestDropsItsAnswer) {
    pair_device();
    auto session = make_session();
    club_.answer_only(active(game_record(5, 1)));
    session->start();
    ASSERT_TRUE(eventually([&] { return seen_.saw_status("Игра подключена"); }));
    club_.hold_next();
    ASSERT_TRUE(eventually([&] { return club_.holding(); }));
    // The request is already held, and its reply is picked on release, so it will bring game 999.
    club_.answer_only(active(game_record(999, 1)));
    // Counted while the worker is stuck in the request; whatever is published after this comes
    // from the re-pair.
    const auto published_before = seen_.publish_count();
    // Set before the release, so the answer arrives when the session has already been told to pair
    // again.
    session->re_pair().set();
    club_.release();

    ASSERT_TRUE(eventually([&] { return seen_.saw_status("Код подключения: 0123456789"); }));
    session->close();
    EXPECT_EQ(config_text(), "{}");
    EXPECT_FALSE(transport_->token().has_value());
    EXPECT_EQ(backend_->item(TOKEN_TARGET), DEVICE_TOKEN) << "the stored token stays until a new pairing";
    std::lock_guard lock(seen_.mutex);
    ASSERT_GT(seen_.published.size(), published_before);
    // The first state after the re-pair is the placeholder, which clears the old game from the
    // screen before the new code is awaited.
    EXPECT_EQ(canonical_json(seen_.published[published_before]), PLACEHOLDER);
    for (const auto& state : seen_.published) EXPECT_NE(state.value("gameId", json()), 999);
    for (const auto& [record, rtt] : seen_.states)
        if (record.is_object()) {
            EXPECT_NE(record["gameId"], 999);
        }
}

// Whether a thread of this process carries `name` (as Linux shows it in /proc).
bool thread_running(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

TEST_F(GraphicsSessionTest, CloseWhileARequestWaits) {
    write_config(R"({"clubId": 17})");
    store_token(DEVICE_TOKEN);
    // The request's deadline never comes: only close can end it.
    const FakeClock standing;
    // The session's callbacks aside, the transport keeps using this clock, so it is declared first
    // and outlives the session.
    auto session = make_session(std::nullopt, standing.fn());
    club_.answer_state(active(game_record(5, 1)));
    club_.hold_next();
    session->start();
    ASSERT_TRUE(eventually([&] { return club_.holding(); }));
    // Shows that the name is the right one; otherwise the later checks that no such thread runs
    // would pass without meaning anything.
    ASSERT_TRUE(thread_running("game-link"));
    session->close();
    // Left to its join limit, the worker would be detached still waiting for the held answer.
    EXPECT_TRUE(eventually([] { return !thread_running("game-link"); }, std::chrono::seconds(2)))
        << "close cancelled nothing; the worker outlived its join limit";
    // Taken before the release, so a publish caused by the held answer would raise the count.
    const auto published = seen_.publish_count();
    club_.release();
    // A worker that outlived close would now get the held answer; whatever it does with it, it has
    // done by the time its thread ends.
    ASSERT_TRUE(eventually([] { return !thread_running("game-link"); }, std::chrono::seconds(30)));
    EXPECT_EQ(seen_.publish_count(), published) << "nothing happens after close";
}

// The stored token is read on the worker, which says so while the store waits (a locked keyring's
// prompt); once it answers, a stored token polls and none pairs, as when the read was instant.
TEST_F(GraphicsSessionTest, TheWorkerReadsTheStoredTokenAndSaysSoWhileTheStoreWaits) {
    struct Case {
        const char* name;
        bool token;
        std::string first_path;
        std::string status;
    };
    const Case cases[] = {
        {"token stored", true, "/v1/broadcast/clubs/17/connection-state", "Игра подключена"},
        {"nothing stored", false, "/v1/broadcast/pairings", "Код подключения: 0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        replace_file(root / "game.json", R"({"clubId": 17})");
        auto backend = std::make_shared<FakeCredentialBackend>();
        if (c.token) backend->put(TOKEN_TARGET, DEVICE_TOKEN);
        // Set before the session is built, so a read in the constructor would already be caught.
        backend->hold_reads();
        CredentialStore store(backend);
        Club club;
        club.answer_only(active(game_record(5, 1)));
        Seen seen;
        GraphicsSession::Parts parts;
        parts.transport = make_transport(club.origin(), store);
        parts.credentials = store;
        GraphicsSession session(
            root.path(), [](const json&) {},
            [&](const std::string& text) {
                std::lock_guard lock(seen.mutex);
                seen.statuses.push_back(text);
            },
            parse_json(PLACEHOLDER), parts);
        EXPECT_EQ(backend->reads(), 0) << "read while the session was built";
        session.start();
        ASSERT_TRUE(eventually([&] { return backend->waiting_reads() == 1; }));
        EXPECT_TRUE(eventually([&] { return seen.last_status() == KEYRING_WAIT; }));
        // Nothing may be sent yet: whether to pair or to poll depends on the token the store has
        // not returned.
        EXPECT_TRUE(club.server().requests().empty());

        backend->release_reads();
        ASSERT_TRUE(eventually([&] { return seen.saw_status(c.status); }));
        const auto requests = club.server().requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().target.toStdString(), c.first_path);
        session.close();
    }
}

// The store's call cannot be cut off: close leaves the worker to its join limit, and once the store
// answers, the worker ends without a request or a publish.
TEST_F(GraphicsSessionTest, CloseWhileTheStoreWaits) {
    write_config(R"({"clubId": 17})");
    store_token(DEVICE_TOKEN);
    backend_->hold_reads();
    auto session = make_session();
    session->start();
    ASSERT_TRUE(eventually([&] { return backend_->waiting_reads() == 1; }));
    session->close();
    // The worker is still inside the store's call here, so anything it publishes once released
    // would change the count.
    const auto published = seen_.publish_count();
    backend_->release_reads();
    EXPECT_TRUE(eventually([] { return !thread_running("game-link"); }));
    // A club and a token are both in place, so without the close this worker would have gone on to
    // poll.
    EXPECT_TRUE(club_.server().requests().empty());
    EXPECT_EQ(seen_.publish_count(), published) << "nothing happens after close";
}

// The real simulator in tools/: pairing with a known token and a live game of ten players.
TEST(GraphicsSessionSimulator, PairsAndFollowsTheLiveGame) {
    // The token is fixed in advance so that the stored value can be compared and the directory
    // searched for it.
    testing::ClubSimulator simulator({"--approve-after", "0.3", "--device-token", DEVICE_TOKEN, "--speed", "4"});
    const std::string origin = simulator.origin();

    TempDir root;
    auto backend = std::make_shared<FakeCredentialBackend>();
    CredentialStore store(backend);
    Seen seen;
    GraphicsSession::Parts parts;
    parts.transport = make_transport(origin, store);
    parts.credentials = store;
    GraphicsSession session(
        root.path(),
        [&](const json& state) {
            std::lock_guard lock(seen.mutex);
            seen.published.push_back(state);
        },
        [&](const std::string& text) {
            std::lock_guard lock(seen.mutex);
            seen.statuses.push_back(text);
        },
        parse_json(PLACEHOLDER), parts);
    session.start();
    EXPECT_TRUE(eventually([&] { return seen.saw_status("Клуб подключён. Ожидаем игру"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually(
        [&] {
            const json state = seen.last_published();
            // A state without the field counts as stale, and the && then stops before the players
            // and the roles are looked up.
            return state.value("stale", true) == false && state["players"].size() == 10 &&
                   state["rolesVisible"] == true;
        },
        std::chrono::seconds(30)));
    // The session goes first: with the simulator stopped under it, it could publish a lost-contact
    // state over the live one checked below.
    session.close();
    simulator.stop();

    const json state = seen.last_published();
    EXPECT_TRUE(seen.saw_status("Игра подключена"));
    EXPECT_EQ(state["players"][0]["avatarUrl"], origin + "/assets/avatars/1.jpg");
    EXPECT_EQ(state["design"]["standbyImageUrl"].get<std::string>().rfind(origin + "/assets/broadcast-covers/", 0), 0u);
    EXPECT_EQ(parse_json(read_file(root / "game.json")), (json{{"clubId", 17}}));
    EXPECT_EQ(backend->item(TOKEN_TARGET), DEVICE_TOKEN);
    EXPECT_FALSE(file_tree_contains(root.path(), DEVICE_TOKEN));
}

}  // namespace
}  // namespace lumarest
