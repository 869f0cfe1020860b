// What automatic mode costs OBS itself: OBS's whole-process CPU (utime + stime of every thread,
// rendering included) over WINDOW seconds with the program in automatic mode and in manual mode
// against the same prepared scene, ROUNDS times, with the cards hidden and with the cards shown.
// The two modes alternate within each round and swap their order from one round to the next, so a
// drift of the machine's load falls on both; the figure is the difference of each pair.
//
//   automation_cost_bench [WINDOW [ROUNDS]]      (defaults 60 and 5)
//   LUMAREST_OBS=32 automation_cost_bench        (OBS 30 unless LUMAREST_OBS names another)
//
// The game is a day of the club simulator, frozen; manual mode keeps the program connected (the
// keep-alive goes on) but reads nothing else.

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "automation_rig.h"
#include "support/process_cpu.h"

namespace {

using namespace lumarest;
using steady = std::chrono::steady_clock;

// The threads of OBS that draw and mix whether anyone asks OBS anything or not.
bool renders(const std::string& name) {
    for (const char* prefix : {"llvmpipe", "libobs: graphic", "video-io", "audio-io"})
        if (name.starts_with(prefix)) return true;
    return false;
}

// OBS's CPU over one window, as percentages of one core: every thread, and those that do not render.
struct Load {
    double total = 0;
    double other = 0;
};

Load obs_load(bench::AutomationRig& rig, double window) {
    const int pid = rig.obs_pid();
    // Let the switch of mode settle (its first application, the microphone's first rewrite).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto before = thread_cpu_seconds(pid);
    const double process_before = cpu_seconds_of_process(pid);
    const auto start = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double wall = std::chrono::duration<double>(steady::now() - start).count();
    const double process_after = cpu_seconds_of_process(pid);
    double other = 0;
    for (const auto& [tid, entry] : thread_cpu_seconds(pid)) {
        if (renders(entry.first)) continue;
        const auto found = before.find(tid);
        other += entry.second - (found == before.end() ? 0.0 : found->second.second);
    }
    return {100 * (process_after - process_before) / wall, 100 * other / wall};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double window = argc > 1 ? std::stod(argv[1]) : 60.0;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    try {
        bench::AutomationRig rig("automation_cost_bench", {});
        std::printf("%s, windows of %.0f s, %d rounds\n", testing::obs_release_name(rig.obs().release()), window,
                    rounds);
        for (const bool cards : {false, true}) {
            rig.client().show(cards);
            std::vector<double> automatic, manual, difference, other_difference;
            for (int round = 0; round < rounds; ++round) {
                Load load[2];
                for (const bool on : round % 2 ? std::vector{false, true} : std::vector{true, false}) {
                    rig.automatic(on);
                    load[on] = obs_load(rig, window);
                }
                automatic.push_back(load[1].total);
                manual.push_back(load[0].total);
                difference.push_back(load[1].total - load[0].total);
                other_difference.push_back(load[1].other - load[0].other);
                std::printf(
                    "  cards %s, round %d: OBS %.2f %% automatic, %.2f %% manual, difference %+.2f; "
                    "threads that do not render %.2f %% and %.2f %%, difference %+.2f\n",
                    cards ? "shown" : "hidden", round + 1, load[1].total, load[0].total, difference.back(),
                    load[1].other, load[0].other, other_difference.back());
                std::fflush(stdout);
            }
            std::printf(
                "cards %s: OBS median %.2f %% of a core in automatic mode, %.2f %% in manual mode; automatic "
                "mode costs OBS %+.2f points (median of the pairs; least %+.2f, most %+.2f), %+.2f of them in "
                "the threads that do not render\n",
                cards ? "shown" : "hidden", median(automatic), median(manual), median(difference),
                *std::min_element(difference.begin(), difference.end()),
                *std::max_element(difference.begin(), difference.end()), median(other_difference));
        }
        rig.automatic(false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "automation_cost_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
