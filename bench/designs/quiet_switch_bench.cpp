// Page requests during a quiet design switch on a slow disk: the store's write of the selection
// (with its sync) takes 200 ms, while clients keep asking the overlay server for the state and, once
// the write has begun, for a page file. Figures: the longest wait of any client for a reply, how long
// the window thread spent on the update result, and the switch itself.
//
//   cmake --preset release && cmake --build --preset release --target quiet_switch_bench
//   build/release/bench/designs/quiet_switch_bench --benchmark_counters_tabular=true

#include <algorithm>
#include <chrono>
#include <thread>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "core/event.h"
#include "designs/design_fixture.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_presentation.h"
#include "server/loopback_clients.h"
#include "server/public_server.h"
#include "support/temp_dir.h"

namespace {

using namespace lumarest;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto SLOW_WRITE = 200ms;

double ms_since(steady::time_point start) {
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

double longest_gap_ms(testing::LoopbackClients& clients) {
    double longest = 0;
    for (const auto& client : clients.finish()) longest = std::max(longest, client.longest_gap);
    return longest * 1000.0;
}

// A fresh store, server and presenter with a release ready, nothing loaded and OBS not connected.
struct BeforeLoad {
    testing::TempDir dir;
    Event writing;
    std::unique_ptr<RendererStore> store;
    std::unique_ptr<PublicServer> server;
    std::unique_ptr<ObsAdapter> obs;
    std::unique_ptr<RendererPresentation> presenter;
    Release release;

    BeforeLoad() {
        testing::write_design(dir / "builtin", "built-in");
        testing::write_design(dir / "next", "next", {{"logo.png", "png"}});
        store = std::make_unique<RendererStore>(dir / "root", dir / "builtin", [this](StoreStep step) {
            if (step != StoreStep::selection_built) return;
            writing.set();
            std::this_thread::sleep_for(SLOW_WRITE);
        });
        const Release current = store->current();
        server = std::make_unique<PublicServer>(current.directory, current.digest, served_files(current));
        obs = std::make_unique<ObsAdapter>(dir / "root", server->url(), [] { return true; });
        presenter = std::make_unique<RendererPresentation>(*store, *server, *obs, [] { return true; });
        const Package package = bundle(dir / "next", "20261007.1", 1);
        release = store->install(package.manifest, package.archive);
    }
    ~BeforeLoad() { server->close(); }

    std::string request(const std::string& name) const {
        return "GET /" + server->capability() + "/" + store->builtin().digest + "/" + name +
               " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    }
};

void BM_QuietSwitchOnASlowDisk(benchmark::State& state) {
    double longest_state_wait = 0, longest_file_wait = 0, longest_window = 0, longest_switch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BeforeLoad setup;
        testing::LoopbackClients polling(
            {.port = setup.server->port(), .count = 4, .request = setup.request("state"), .trickle = {}});
        if (!polling.wait_until_connected(10s)) state.SkipWithError("the state clients did not connect");
        state.ResumeTiming();

        // The window thread's part: the update result and the decision, no disk write.
        const auto received = steady::now();
        setup.presenter->receive({RENDERER_READY_TEXT, std::nullopt, setup.release});
        const bool possible = setup.presenter->quiet_switch_possible();
        longest_window = std::max(longest_window, ms_since(received));
        if (!possible) state.SkipWithError("no quiet switch");

        const auto started = steady::now();
        RendererState switched;
        std::thread worker([&] { switched = setup.presenter->switch_quietly(); });
        setup.writing.wait(10s);
        testing::LoopbackClients loading(
            {.port = setup.server->port(), .count = 2, .request = setup.request("index.html"), .trickle = {}});
        worker.join();
        longest_switch = std::max(longest_switch, ms_since(started));

        state.PauseTiming();
        longest_state_wait = std::max(longest_state_wait, longest_gap_ms(polling));
        longest_file_wait = std::max(longest_file_wait, longest_gap_ms(loading));
        if (switched.text != "Новое оформление загружено автоматически") state.SkipWithError("the switch failed");
        state.ResumeTiming();
    }
    state.counters["longest_state_wait_ms"] = longest_state_wait;
    state.counters["longest_file_wait_ms"] = longest_file_wait;
    state.counters["window_thread_ms"] = longest_window;
    state.counters["switch_ms"] = longest_switch;
}
BENCHMARK(BM_QuietSwitchOnASlowDisk)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the overlay server's event loop needs one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
