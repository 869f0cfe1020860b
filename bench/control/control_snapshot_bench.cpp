// The automation's snapshot against a real OBS 30 that it starts itself (tests/support/real_obs.h,
// the chroot of tests/scripts/obs30_chroot.sh): the wall time of one snapshot with the club artwork
// bound (17 reads), 1,000 times, and the CPU that OBS spends answering two snapshots a second for a
// minute. OBS renders with software OpenGL the whole time, so its CPU is read per thread from
// /proc/PID/task/*/stat: the threads that draw and mix (llvmpipe, libobs' graphics, video and audio
// threads) are counted apart from the rest, which answer the requests, and each is compared with a
// minute of the same OBS left alone.
//
//   bash tests/scripts/obs30_chroot.sh prepare
//   cmake --preset release && cmake --build --preset release --target control_snapshot_bench
//   build/release/bench/control/control_snapshot_bench --benchmark_counters_tabular=true

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "core/files.h"
#include "obs/obs_adapter.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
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
    testing::RealObs obs{"control_snapshot_bench", testing::ObsRelease::obs30};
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
        const std::string address = club.origin() + club.status()["covers"]["night"].get<std::string>();
        const auto deadline = steady::now() + std::chrono::seconds(30);
        while (steady::now() < deadline) {
            if (const auto digest = cache.request(address)) return cache.directory() / (*digest + ".jpg");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the night cover was not cached");
    }

    int pid() const { return std::stoi(read_file(obs.folder() / "obs.pid")); }
};

// CPU seconds (user and system) of each thread of `pid`, by thread id, with its name.
struct ThreadTimes {
    std::map<int, std::pair<std::string, double>> threads;
};

ThreadTimes thread_times(int pid) {
    ThreadTimes out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // the thread has ended
        // "tid (name) state ..." with utime and stime the 14th and 15th fields; the name may hold spaces.
        const auto close = line.rfind(')');
        const std::string name = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        for (int i = 3; i < 14; ++i) rest >> field;
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        out.threads[std::stoi(path_to_utf8(task.path().filename()))] = {name, (utime + stime) / tick};
    }
    return out;
}

// The threads that draw and mix whether anyone asks OBS anything or not.
bool renders(const std::string& name) {
    for (const char* prefix : {"llvmpipe", "libobs: graphic", "video-io", "audio-io"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// CPU seconds spent between two readings: by the rendering threads and by all the others.
std::pair<double, double> spent(const ThreadTimes& before, const ThreadTimes& after) {
    double rendering = 0, other = 0;
    for (const auto& [tid, entry] : after.threads) {
        const auto found = before.threads.find(tid);
        const double seconds = entry.second - (found == before.threads.end() ? 0.0 : found->second.second);
        (renders(entry.first) ? rendering : other) += seconds;
    }
    return {rendering, other};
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
            const ThreadTimes quiet_start = thread_times(pid);
            std::this_thread::sleep_for(WINDOW);
            const ThreadTimes quiet_end = thread_times(pid);

            int snapshots = 0;
            const auto start = steady::now();
            for (auto next = start; next < start + WINDOW; next += PERIOD) {
                std::this_thread::sleep_until(next);
                prepared.control->snapshot();
                ++snapshots;
            }
            std::this_thread::sleep_until(start + WINDOW);
            const ThreadTimes busy_end = thread_times(pid);

            const double window = std::chrono::duration<double>(WINDOW).count();
            const auto [quiet_rendering, quiet_other] = spent(quiet_start, quiet_end);
            const auto [busy_rendering, busy_other] = spent(quiet_end, busy_end);
            state.counters["snapshots"] = snapshots;
            state.counters["idle_total_pct"] = (quiet_rendering + quiet_other) / window * 100;
            state.counters["busy_total_pct"] = (busy_rendering + busy_other) / window * 100;
            state.counters["idle_requests_pct"] = quiet_other / window * 100;
            state.counters["busy_requests_pct"] = busy_other / window * 100;
            state.counters["answering_pct"] = (busy_other - quiet_other) / window * 100;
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
