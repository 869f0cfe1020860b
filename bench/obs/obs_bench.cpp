// Request round trips and read projections against a real OBS (bench/obs/run_obs_bench.sh).
// Environment: LUMAREST_OBS_PORT, LUMAREST_OBS_PASSWORD; the input LUMAREST_OBS_INPUT (default
// "Bench microphone") is created as an ffmpeg_source, which has audio.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "core/files.h"
#include "obs/obs_adapter.h"

namespace {

using namespace lumarest;
using steady = std::chrono::steady_clock;

// Times single requests and a whole batch of reads through one ObsAdapter connection, and reports
// each as a median and a 99th percentile. main connects, gives Setup the first scene it gets back
// and builds the sources in it before it registers the benchmarks, because the batch reads use the
// item ids that build stores. The registered lambdas hold obs and setup by reference and run only
// inside RunSpecifiedBenchmarks, so that call has to stay in the block where both objects live.
// Samples are collected in seconds and scaled to the reported unit at the end.
std::string environment(const char* name, const char* fallback = nullptr) {
    const char* value = std::getenv(name);
    if (value) return value;
    if (fallback) return fallback;
    throw std::runtime_error(std::string("set ") + name);
}

// Sorts its own copy, so the caller's samples keep their order. There must be at least one sample,
// since size() - 1 wraps around on an empty vector.
double quantile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    // Nearest rank, counted from zero: for 200 samples q = 0.99 gives ceil(198) - 1 = 197, the
    // 198th smallest. The lower bound of 0 keeps q = 0 from producing -1, which has no valid
    // unsigned value.
    const auto index = static_cast<std::size_t>(std::max(0.0, std::ceil(q * static_cast<double>(samples.size())) - 1));
    return samples[std::min(index, samples.size() - 1)];
}

// The scale is the number of units in one second and has to agree with the unit in the counter
// name: with "us" and 1e6, a sample of 0.00025 s shows as 250 in median_us.
void report(benchmark::State& state, const std::vector<double>& samples, const char* unit, double scale) {
    state.counters[std::string("median_") + unit] = quantile(samples, 0.5) * scale;
    state.counters[std::string("p99_") + unit] = quantile(samples, 0.99) * scale;
}

// What the automation reads of OBS at every tick: the scene, its items, the night screen, the
// filter, the microphone, the camera and the cards.
struct Setup {
    // main fills the first three members by position, so their order matters and new members
    // belong after them. The adapter is only borrowed and must outlive the Setup.
    ObsAdapter& obs;
    std::string scene;
    std::string microphone;
    std::string camera = "Bench camera";
    std::string cover = "Bench night";
    std::string filter = "Bench filter";
    // The three item ids stay 0 until build has run; snapshot sends them to OBS as they are.
    long long cover_item = 0;
    long long camera_item = 0;
    long long cards_item = 0;

    // Returns the scene item id that OBS assigns to the new input. The item starts disabled, so it
    // does not show in the scene. OBS refuses a second input of the same name, so the names must
    // be free beforehand.
    long long create(const std::string& name, const char* kind, json settings) {
        return obs
            .request("CreateInput", json{{"sceneName", scene},
                                         {"inputName", name},
                                         {"inputKind", kind},
                                         {"inputSettings", settings},
                                         {"sceneItemEnabled", false}})["sceneItemId"]
            .get<long long>();
    }

    void build() {
        // The id is dropped because the microphone is only read by input name, for its mute state
        // and volume.
        create(microphone, "ffmpeg_source", json::object());
        camera_item = create(camera, "color_source_v3", json{{"color", 4278255360u}});
        cover_item = create(cover, "color_source_v3", json{{"color", 4278190080u}, {"width", 1920}, {"height", 1080}});
        // OBS treats a scene as a source too, so the filter hangs on the scene itself and the
        // scene's name goes in sourceName.
        obs.control_request("CreateSourceFilter", json{{"sourceName", scene},
                                                       {"filterName", filter},
                                                       {"filterKind", "color_filter_v2"},
                                                       {"filterSettings", json{{"saturation", -1.0}}}});
        // Has to come before the next line, which dereferences prepared() without a check to get
        // the cards item.
        obs.prepare(scene);
        cards_item = obs.prepared()->sceneItemId;
    }

    // Fourteen distinct reads, some of them asked again as the snapshot's steps do.
    void snapshot() {
        // Held in a named variable so that it lasts until the function returns and covers all 18
        // calls below. Four of them are repeats: GetSceneItemList twice more, GetInputSettings and
        // GetSceneList once more each.
        auto scope = obs.read_projection();
        const json scene_fields{{"sceneName", scene}};
        obs.request("GetSceneList");
        obs.request("GetInputList");
        obs.request("GetInputSettings", json{{"inputName", cover}});
        obs.control_request("GetSourceFilterList", json{{"sourceName", scene}});
        obs.request("GetSceneItemList", scene_fields);
        obs.request("GetSceneItemTransform", json{{"sceneName", scene}, {"sceneItemId", cover_item}});
        obs.request("GetInputSettings", json{{"inputName", cover}});
        obs.request("GetVideoSettings");
        obs.request("GetSceneItemList", scene_fields);
        obs.control_request("GetSceneItemIndex", json{{"sceneName", scene}, {"sceneItemId", cover_item}});
        obs.control_request("GetInputMute", json{{"inputName", microphone}});
        obs.control_request("GetInputVolume", json{{"inputName", microphone}});
        obs.request("GetSceneItemList", scene_fields);
        obs.request("GetSceneItemEnabled", json{{"sceneName", scene}, {"sceneItemId", cover_item}});
        obs.request("GetSceneItemEnabled", json{{"sceneName", scene}, {"sceneItemId", camera_item}});
        obs.request("GetSceneItemEnabled", json{{"sceneName", scene}, {"sceneItemId", cards_item}});
        obs.control_request("GetSourceFilter", json{{"sourceName", scene}, {"filterName", filter}});
        obs.request("GetSceneList");
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto root = std::filesystem::temp_directory_path() / ("lumarest-obs-bench-" + random_hex(8));
    std::filesystem::create_directories(root);
    int status = 0;
    try {
        ObsAdapter obs(root, "http://127.0.0.1:9/bench/");
        // A missing variable or a port that is not a number throws here, and the handler below
        // turns that into a message and exit status 1.
        const auto scenes =
            obs.connect(std::stoi(environment("LUMAREST_OBS_PORT")), environment("LUMAREST_OBS_PASSWORD"));
        Setup setup{obs, scenes.at(0), environment("LUMAREST_OBS_INPUT", "Bench microphone")};
        setup.build();

        benchmark::RegisterBenchmark(
            "GetInputMute round trip",
            [&](benchmark::State& state) {
                const json fields{{"inputName", setup.microphone}};
                // Fifty untimed requests first, so that the samples leave out the cost of the
                // earliest ones.
                for (int i = 0; i < 50; ++i) obs.control_request("GetInputMute", fields);
                std::vector<double> samples;
                for (auto _ : state) {
                    const auto start = steady::now();
                    benchmark::DoNotOptimize(obs.control_request("GetInputMute", fields));
                    samples.push_back(std::chrono::duration<double>(steady::now() - start).count());
                }
                report(state, samples, "us", 1e6);
            })
            ->Iterations(1000)
            ->Unit(benchmark::kMicrosecond);

        benchmark::RegisterBenchmark(
            "read projection of 14 reads",
            [&](benchmark::State& state) {
                std::vector<double> samples;
                for (auto _ : state) {
                    const auto start = steady::now();
                    setup.snapshot();
                    samples.push_back(std::chrono::duration<double>(steady::now() - start).count());
                }
                report(state, samples, "ms", 1e3);
            })
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond);

        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::cerr << "obs_bench: " << error.what() << "\n";
        status = 1;
    }
    benchmark::Shutdown();
    // By now the adapter is destroyed, as it lived inside the try block. The error_code overload
    // keeps a failed removal from throwing and so from changing the exit status.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
