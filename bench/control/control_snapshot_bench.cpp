// The automation's snapshot against a real OBS 30 that it starts itself (tests/support/real_obs.h,
// the chroot of tests/scripts/obs_chroot.sh; LUMAREST_OBS=32 selects OBS 32): the wall time of one
// snapshot with the club artwork bound (17 reads, sent in two request batches), 1,000 times, and the CPU that OBS
// spends answering two snapshots a second for a minute. OBS renders with software OpenGL the whole time (about half a
// core here), so its CPU is read per thread from /proc/PID/task/*/stat after a minute of the same OBS
// left alone: the threads that draw and mix (llvmpipe, libobs' graphics, video and audio threads)
// apart from the others, and as "answering" the threads that were idle in the quiet minute and woke
// for the requests (the websocket server's thread and its pool's workers).
//
//   bash tests/scripts/obs_chroot.sh 30 prepare
//   cmake --preset release && cmake --build --preset release --target control_snapshot_bench
//   build/release/bench/control/control_snapshot_bench --benchmark_counters_tabular=true

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "core/files.h"
#include "obs/obs_adapter.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
#include "support/process_cpu.h"
#include "support/real_obs.h"

namespace {

using namespace lumarest;
using steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int SNAPSHOTS = 1000;
constexpr auto WINDOW = std::chrono::seconds(60);
constexpr auto PERIOD = std::chrono::milliseconds(500);

// The automation prepared in a scene of its own, the club's night picture bound as its artwork.
struct Prepared {
    testing::RealObs obs{"control_snapshot_bench", testing::uuid_obs_release_under_test()};
    testing::ClubSimulator club;
    fs::path root = obs.files() / "root";
    std::unique_ptr<ObsAdapter> client;
    std::unique_ptr<ControlObs> control;

    Prepared() {
        const std::string scene = "Игра «Бенчмарк»";
        testing::ObsOperatorClient hand(obs.port(), obs.password());
        hand.call("CreateScene", {{"sceneName", scene}});
        hand.call("CreateInput", {{"sceneName", scene},
                                  {"inputName", "Камера стола"},
                                  {"inputKind", "ffmpeg_source"},
                                  {"inputSettings", json::object()},
                                  {"sceneItemEnabled", true}});
        obs.create_microphone(scene, "Микрофон судьи");
        hand.call("SetCurrentProgramScene", {{"sceneName", scene}});
        fs::create_directories(root);
        client = std::make_unique<ObsAdapter>(root, "http://127.0.0.1:41001/cap/");
        client->connect(obs.port(), obs.password());
        control = std::make_unique<ControlObs>(*client);
        control->prepare(scene, "Камера стола", "Микрофон судьи");
        control->prepare_artwork(night_picture());
        control->snapshot();
        if (!control->artwork_ready()) throw std::runtime_error("the artwork is not ready");
    }

    fs::path night_picture() {
        ArtworkCache cache(root, club.origin(), [](const std::string&, const std::string&) {});
        const std::string address = club.cover("night");
        const auto deadline = steady::now() + std::chrono::seconds(30);
        while (steady::now() < deadline) {
            if (const auto digest = cache.request(address)) return cache.directory() / (*digest + ".jpg");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the night cover was not cached");
    }

    int pid() const { return std::stoi(read_file(obs.folder() / "obs.pid")); }
};

// CPU seconds (user and system) of each thread of OBS, by thread id, with its name.
using ThreadTimes = std::map<int, std::pair<std::string, double>>;

// The threads that draw and mix whether anyone asks OBS anything or not.
bool renders(const std::string& name) {
    for (const char* prefix : {"llvmpipe", "libobs: graphic", "video-io", "audio-io"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// CPU seconds that each thread spent between two readings, by thread id (a thread that began in
// between counts from zero).
std::map<int, double> spent(const ThreadTimes& before, const ThreadTimes& after) {
    std::map<int, double> out;
    for (const auto& [tid, entry] : after) {
        const auto found = before.find(tid);
        out[tid] = entry.second - (found == before.end() ? 0.0 : found->second.second);
    }
    return out;
}

// What OBS spent in a window, in CPU seconds.
struct Spending {
    double rendering = 0;  // the threads that draw and mix
    double other = 0;      // every other thread: the window, the websocket server and its workers
    double woken = 0;      // those of the others that were idle in the quiet window: they woke for requests
};

Spending spending(const ThreadTimes& before, const ThreadTimes& after, const std::map<int, double>& quiet = {}) {
    Spending out;
    for (const auto& [tid, seconds] : spent(before, after)) {
        if (renders(after.at(tid).first)) {
            out.rendering += seconds;
            continue;
        }
        out.other += seconds;
        const auto found = quiet.find(tid);
        if (found == quiet.end() || found->second < 0.01) out.woken += seconds;
    }
    return out;
}

void fail(benchmark::State& state, const std::exception& error) {
    static std::string message;  // the library keeps the pointer, not a copy
    message = error.what();
    state.SkipWithError(message.c_str());
}

void snapshot_time(benchmark::State& state, Prepared& prepared) {
    std::vector<double> samples;
    try {
        for (auto _ : state) {
            const auto start = steady::now();
            benchmark::DoNotOptimize(prepared.control->snapshot());
            const double seconds = std::chrono::duration<double>(steady::now() - start).count();
            state.SetIterationTime(seconds);
            samples.push_back(seconds);
        }
    } catch (const std::exception& error) {
        return fail(state, error);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
    state.counters["worst_ms"] = samples.back() * 1e3;
}

// A minute left alone, then a minute of two snapshots a second; CPU as a share of one core.
void obs_cpu(benchmark::State& state, Prepared& prepared) {
    try {
        for (auto _ : state) {
            const int pid = prepared.pid();
            const ThreadTimes quiet_start = thread_cpu_seconds(pid);
            std::this_thread::sleep_for(WINDOW);
            const ThreadTimes quiet_end = thread_cpu_seconds(pid);

            int snapshots = 0;
            const auto start = steady::now();
            for (auto next = start; next < start + WINDOW; next += PERIOD) {
                std::this_thread::sleep_until(next);
                prepared.control->snapshot();
                ++snapshots;
            }
            std::this_thread::sleep_until(start + WINDOW);
            const ThreadTimes busy_end = thread_cpu_seconds(pid);

            const double window = std::chrono::duration<double>(WINDOW).count();
            const Spending quiet = spending(quiet_start, quiet_end);
            const Spending busy = spending(quiet_end, busy_end, spent(quiet_start, quiet_end));
            state.counters["snapshots"] = snapshots;
            state.counters["idle_total_pct"] = (quiet.rendering + quiet.other) / window * 100;
            state.counters["busy_total_pct"] = (busy.rendering + busy.other) / window * 100;
            state.counters["idle_nonrender_pct"] = quiet.other / window * 100;
            state.counters["busy_nonrender_pct"] = busy.other / window * 100;
            state.counters["answering_pct"] = busy.woken / window * 100;
        }
    } catch (const std::exception& error) {
        fail(state, error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        Prepared prepared;
        benchmark::RegisterBenchmark("automation snapshot (17 reads)",
                                     [&prepared](benchmark::State& state) { snapshot_time(state, prepared); })
            ->Iterations(SNAPSHOTS)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("OBS CPU at two snapshots a second",
                                     [&prepared](benchmark::State& state) { obs_cpu(state, prepared); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "control_snapshot_bench: %s\n", error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
