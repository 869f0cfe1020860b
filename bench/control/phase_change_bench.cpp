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

#include "automation_rig.h"
#include "core/files.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"
#include "obs/obs_connection.h"
#include "obs/obs_protocol.h"
#include "support/eventually.h"
#include "support/obs_operator_client.h"
#include "support/process_cpu.h"

namespace {

using namespace lumarest;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::string& SCENE = bench::AutomationRig::SCENE;
const std::string& MICROPHONE = bench::AutomationRig::MICROPHONE;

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

    std::mutex mutex;
    std::optional<steady::time_point> night_taken;
    std::string phase;
    long long version = -1;
    bench::AutomationRig rig(
        "phase_change_bench",
        [&](const json& record) {
            const auto taken = steady::now();
            std::lock_guard hold(mutex);
            const std::string now_phase = text_form(member(record, "phase"));
            if (now_phase == "Night" && phase != "Night") night_taken = taken;
            phase = now_phase;
            if (const auto v = integer_of(member(record, "broadcastVersion"))) version = *v;
        },
        early_wake);
    rig.automatic(true);
    auto& obs = rig.obs();
    auto& hand = rig.hand();
    auto& club = rig.club();
    const long long cover_item = hand.call(
        "GetSceneItemId", json{{"sceneName", SCENE}, {"sourceName", rig.control().binding()->cover}})["sceneItemId"];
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
        const int obs_pid = rig.obs_pid();
        // The control worker and the OBS connections' threads are the automation's own share; the
        // rest of the program is mostly the game link polling the club.
        const auto automation = [] {
            return cpu_seconds_of_threads("Ravelto OBS controls") + cpu_seconds_of_threads("obs-websocket");
        };
        const double self_before = cpu_seconds_of_self(), obs_before = cpu_seconds_of_process(obs_pid);
        const double automation_before = automation();
        const auto start = steady::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const double wall = std::chrono::duration<double>(steady::now() - start).count();
        std::printf(
            "automatic mode idle %.0f s in one phase: program %.2f %% of a core (control worker and OBS "
            "connections %.2f %%), OBS %.2f %%\n",
            wall, 100 * (cpu_seconds_of_self() - self_before) / wall, 100 * (automation() - automation_before) / wall,
            100 * (cpu_seconds_of_process(obs_pid) - obs_before) / wall);
    }
    return 0;
}
