// A phase change reaching OBS: from the game link taking the club simulator's answer that starts a
// night to an independent obs-websocket client (subscribed to input and scene-item events) hearing
// that the microphone is muted and the night screen shown, over NIGHTS nights in automatic mode.
// Then the program's and OBS's CPU while automatic mode idles through IDLE seconds of one phase.
//
//   phase_change_bench [NIGHTS [IDLE]] [--no-early-wake]      (defaults 50 and 60)
//
// Starts its own headless OBS 30 (LUMAREST_OBS=32: OBS 32; tests/support/real_obs.h) and club
// simulator; the game is frozen (speed 0.001) and stepped with the simulator's "next" command.

#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/control_obs.h"
#include "control/control_session.h"
#include "core/files.h"
#include "core/json_values.h"
#include "credentials/credential_store.h"
#include "game/backend_transport.h"
#include "game/graphics_session.h"
#include "obs/obs_adapter.h"
#include "obs/obs_connection.h"
#include "obs/obs_protocol.h"
#include "support/club_simulator.h"
#include "support/eventually.h"
#include "support/fake_credential_backend.h"
#include "support/obs_operator_client.h"
#include "support/process_cpu.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

namespace {

using namespace lumarest;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::string SCENE = "Игровой стол";
const std::string CAMERA = "Камера стола";
const std::string MICROPHONE = "Микрофон судьи";

// obs-websocket events of inputs and scene items, with the moment each arrived.
class EventListener {
public:
    EventListener(int port, const std::string& password) {
        connection_ = ObsConnection::open(port, OBS_TIMEOUT);
        const json authentication = read_obs_hello(*connection_);
        json d{{"rpcVersion", 1}, {"eventSubscriptions", (1 << 3) | (1 << 7)}};
        if (authentication.is_object())
            d["authentication"] = obs_authentication(password, authentication["salt"].get<std::string>(),
                                                     authentication["challenge"].get<std::string>());
        connection_->send(write_json(json{{"op", 1}, {"d", d}}, JsonStyle::canonical()));
        if (member(parse_obs_message(connection_->receive(OBS_TIMEOUT)), "op") != 2)
            throw std::runtime_error("not identified");
        thread_ = std::thread([this] {
            while (!stop_) {
                try {
                    const json message = parse_obs_message(connection_->receive(200ms));
                    if (member(message, "op") != 5) continue;
                    std::lock_guard hold(mutex_);
                    events_.push_back({steady::now(), message["d"]});
                    changed_.notify_all();
                } catch (const TimeoutError&) {
                }
            }
        });
    }
    ~EventListener() {
        stop_ = true;
        thread_.join();
        connection_->close(1s);
    }

    // The moment after `since` at which both hold: the microphone reported muted (or not) and the
    // night screen's item reported shown (or not); none when `limit` passes first.
    std::optional<steady::time_point> both(steady::time_point since, long long cover_item, bool night,
                                           std::chrono::seconds limit) {
        std::unique_lock hold(mutex_);
        std::optional<steady::time_point> muted, covered;
        const auto deadline = steady::now() + limit;
        for (std::size_t seen = 0;;) {
            for (; seen < events_.size(); ++seen) {
                const auto& [at, d] = events_[seen];
                if (at < since) continue;
                const json& data = member(d, "eventData");
                if (d["eventType"] == "InputMuteStateChanged" && data["inputName"] == MICROPHONE &&
                    data["inputMuted"] == night)
                    muted = at;
                if (d["eventType"] == "SceneItemEnableStateChanged" && data["sceneItemId"] == cover_item &&
                    data["sceneItemEnabled"] == night)
                    covered = at;
            }
            if (muted && covered) return std::max(*muted, *covered);
            if (changed_.wait_until(hold, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

private:
    std::shared_ptr<ObsConnection> connection_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<steady::time_point, json>> events_;
};

// utime + stime of a /proc stat file (a process or one thread).
double cpu_seconds_in(const std::filesystem::path& stat_file) {
    std::string stat = read_file(stat_file);
    stat = stat.substr(stat.rfind(')') + 2);
    std::vector<std::string> fields;
    for (std::size_t at = 0, next; at < stat.size(); at = next + 1) {
        next = stat.find(' ', at);
        if (next == std::string::npos) next = stat.size();
        fields.push_back(stat.substr(at, next - at));
    }
    // utime and stime are fields 14 and 15 of the line; the state (field 3) comes first here.
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

double cpu_seconds_of(const std::string& pid) {
    return cpu_seconds_in("/proc/" + pid + "/stat");
}

// CPU seconds of this process's threads whose name (as Linux keeps it, 15 bytes) begins with `name`.
double cpu_seconds_of_threads(const std::string& name) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = read_file(task.path() / "comm");
        if (comm.starts_with(name.substr(0, 15))) total += cpu_seconds_in(task.path() / "stat");
    }
    return total;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool early_wake = std::find(args.begin(), args.end(), "--no-early-wake") == args.end();
    std::erase(args, "--no-early-wake");
    const int nights = args.size() > 0 ? std::stoi(args[0]) : 50;
    const double idle = args.size() > 1 ? std::stod(args[1]) : 60.0;

    testing::RealObs obs("phase_change_bench", testing::uuid_obs_release_under_test());
    testing::ObsOperatorClient hand(obs.port(), obs.password());
    hand.call("CreateScene", json{{"sceneName", SCENE}});
    hand.call("CreateInput", json{{"sceneName", SCENE},
                                  {"inputName", CAMERA},
                                  {"inputKind", "color_source_v3"},
                                  {"inputSettings", json::object()},
                                  {"sceneItemEnabled", true}});
    obs.create_microphone(SCENE, MICROPHONE);
    hand.call("SetCurrentProgramScene", json{{"sceneName", SCENE}});
    testing::ClubSimulator club({"--approve-after", "0", "--speed", "0.001", "--seed", "11"});

    testing::TempDir root;
    ObsAdapter client(root.path(), "http://127.0.0.1:41001/cap/");
    client.connect(obs.port(), obs.password());
    ControlObs control(client);
    auto session =
        ControlSession::create({.root = root.path(), .adapter = &control, .notify = {}, .early_wake = early_wake});

    std::mutex mutex;
    std::optional<steady::time_point> night_taken;
    std::string phase;
    long long version = -1;
    BackendTransportOptions transport;
    transport.credentials = CredentialStore(std::make_shared<testing::FakeCredentialBackend>());
    GraphicsSession::Parts parts;
    parts.transport = std::make_shared<BackendTransport>(club.origin(), GRAPHICS_ACCOUNT, transport);
    parts.credentials = transport.credentials;
    GraphicsSession game(
        root.path(), [](const json&) {}, [](const std::string&) {}, json::object(), parts);
    game.on_state([&](const json& record, long long rtt) {
        const auto taken = steady::now();
        {
            std::lock_guard hold(mutex);
            const std::string now_phase = text_form(member(record, "phase"));
            if (now_phase == "Night" && phase != "Night") night_taken = taken;
            phase = now_phase;
            if (const auto v = integer_of(member(record, "broadcastVersion"))) version = *v;
        }
        session->offer(record, rtt, game.request_started());
    });
    game.start();

    session->command("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    if (!testing::eventually([&] { return session->journal().has_value(); }, 60s)) return 1;
    session->command("auto", json{{"mode", "game"}});
    if (!testing::eventually([&] { return session->automatic(); }, 30s)) return 1;
    const long long cover_item = hand.call(
        "GetSceneItemId", json{{"sceneName", SCENE}, {"sourceName", control.binding()->cover}})["sceneItemId"];
    EventListener listener(obs.port(), obs.password());

    const auto seen_version = [&] {
        std::lock_guard hold(mutex);
        return version;
    };
    const auto seen_phase = [&] {
        std::lock_guard hold(mutex);
        return phase;
    };
    // The day on air as OBS reports it to a request of its own.
    const auto day_on_air = [&] {
        const bool muted = is_true(hand.call("GetInputMute", json{{"inputName", MICROPHONE}})["inputMuted"]);
        const bool covered = is_true(hand.call(
            "GetSceneItemEnabled", json{{"sceneName", SCENE}, {"sceneItemId", cover_item}})["sceneItemEnabled"]);
        return !muted && !covered;
    };

    std::vector<double> samples;
    while (int(samples.size()) < nights) {
        // The simulator is stepped at once to the last words before a night, and the program is
        // given time to put that day on air.
        for (;;) {
            const json status = club.status();
            if (status["game"].is_null()) {
                club.command("newgame");
            } else if (status["game"]["phase"] == "ProtocolPhase") {
                break;
            } else {
                club.command("next");
            }
        }
        if (!testing::eventually([&] { return seen_phase() == "ProtocolPhase" && day_on_air(); }, 20s)) {
            std::fprintf(stderr, "the day before night %zu is not on air\n", samples.size() + 1);
            return 1;
        }
        {
            std::lock_guard hold(mutex);
            night_taken.reset();
        }
        const long long before = seen_version();
        club.command("next");
        testing::eventually([&] { return seen_version() != before; });
        std::optional<steady::time_point> taken;
        {
            std::lock_guard hold(mutex);
            taken = night_taken;
        }
        if (!taken) continue;  // the game ended instead
        const auto shown = listener.both(*taken, cover_item, true, 10s);
        if (!shown) {
            std::fprintf(stderr, "night %zu not confirmed by OBS\n", samples.size() + 1);
            return 1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(*shown - *taken).count());
    }
    std::printf("early wake %s: %d nights, phase to OBS median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                early_wake ? "on" : "off", nights, percentile(samples, 0.5), percentile(samples, 0.99),
                percentile(samples, 1.0));

    if (idle > 0) {
        const std::string obs_pid = [&] {
            std::string text = read_file(obs.folder() / "obs.pid");
            text.erase(text.find_last_not_of(" \n") + 1);
            return text;
        }();
        // The control worker and the OBS connections' threads are the automation's own share; the
        // rest of the program is mostly the game link polling the club.
        const auto automation = [] {
            return cpu_seconds_of_threads("Ravelto OBS controls") + cpu_seconds_of_threads("obs-websocket");
        };
        const double self_before = cpu_seconds_of_self(), obs_before = cpu_seconds_of(obs_pid);
        const double automation_before = automation();
        const auto start = steady::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const double wall = std::chrono::duration<double>(steady::now() - start).count();
        std::printf(
            "automatic mode idle %.0f s in one phase: program %.2f %% of a core (control worker and OBS "
            "connections %.2f %%), OBS %.2f %%\n",
            wall, 100 * (cpu_seconds_of_self() - self_before) / wall, 100 * (automation() - automation_before) / wall,
            100 * (cpu_seconds_of(obs_pid) - obs_before) / wall);
    }
    game.close();
    session->close();
    return 0;
}
