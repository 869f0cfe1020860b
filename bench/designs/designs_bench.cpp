// Design package speed: SHA-256 alone, canonical form + manifest validation of a 32-file manifest, unpack of a
// 2 MiB package, and cached verification of an 8 MiB release. Each reports its MB/s and, as
// "vs_sha256sum", its ratio to the throughput of coreutils' sha256sum over the same bytes, timed in
// the same run (the bytes repeated to at least 32 MiB, less sha256sum's own start-up time).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "core/files.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"

namespace {

using namespace lumarest;
namespace fs = std::filesystem;

// A temporary directory that lasts as long as the object. The random suffix keeps two live
// instances, or two runs at once, from sharing a folder. Whatever reads files under path() has to
// finish before the object goes out of scope.
class Scratch {
public:
    Scratch() : path_(fs::temp_directory_path() / ("lumarest-bench-" + random_hex(12))) {
        fs::create_directories(path_);
    }
    ~Scratch() {
        // The overload taking an error_code reports a failed removal instead of throwing; an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Parent folders come first because ofstream does not create them. The stream is a temporary,
// closed at the end of its statement, so a command started after the return sees the whole file.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Wall time of a shell command, including the start of the shell and of the program. A non-zero
// status throws, so a failed command never counts as a fast one.
double seconds_of(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The minimum is kept because other load on the machine can only lengthen a run.
double best_of(const std::string& command, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(command));
    return best;
}

// sha256sum's throughput in bytes per second over `bytes`.
double sha256sum_rate(std::string_view bytes) {
    Scratch scratch;
    const fs::path file = scratch.path() / "bytes";
    // Whole copies are appended, so the size may pass 32 MiB: 3 MiB of input gives 11 copies, 33
    // MiB. `bytes` must not be empty, or the loop would never end.
    std::string repeated;
    while (repeated.size() < (32u << 20)) repeated.append(bytes);
    write(file, repeated);
    write(scratch.path() / "empty", "");
    // Hashing an empty file costs the same launch with no data, so subtracting it leaves the time
    // spent on the bytes.
    const double startup = best_of("sha256sum '" + (scratch.path() / "empty").string() + "' > /dev/null", 5);
    const double whole = best_of("sha256sum '" + file.string() + "' > /dev/null", 5);
    // The floor keeps the divisor positive if noise makes the empty run look as slow as the full
    // one.
    return static_cast<double>(repeated.size()) / std::max(whole - startup, 1e-9);
}

// A fixed seed gives the same bytes in every run; each char keeps the low 8 bits of one draw.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

std::string style_text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "/* " + std::to_string(i * 7919 % 100003) + " */ .seat{opacity:1}\n";
    text.resize(size);
    return text;
}

// A design folder of `total` bytes: four script files and 28 assets, either of random bytes (fonts
// and pictures, already compressed) or of text that compresses well (SVG).
void write_design(const fs::path& folder, std::size_t total, bool compressible) {
    std::string script;
    for (int i = 0; script.size() < 16384; ++i)
        script += "export function card" + std::to_string(i) +
                  "(seat) { return `<div class=\"seat\">${seat.name}</div>`; }\n";
    // The script overshoots 16384 by part of a line, so its real size is summed. `total` must
    // exceed that sum, since the unsigned subtraction below would wrap.
    std::size_t used = 0;
    for (const auto name : CORE) {
        write(folder / std::string(name), script);
        used += script.size();
    }
    const std::size_t each = (total - used) / 28;
    for (int i = 0; i < 28; ++i) {
        // The last asset takes the remainder of the division: with 100 bytes left, 27 assets get 3
        // each and the last gets 19.
        const std::size_t size = i == 27 ? total - used - 27 * each : each;
        const std::string stem = "assets/asset-" + std::to_string(i);
        if (compressible)
            write(folder / (stem + ".svg"), style_text(size));
        else
            write(folder / (stem + ".woff2"), random_bytes(size, static_cast<unsigned>(i)));
    }
}

// `bytes` is the amount handled by one iteration. Call this after the timing loop, when the
// iteration count is final.
void report(benchmark::State& state, std::size_t bytes, double reference_rate) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["sha256sum_MB/s"] = reference_rate / 1e6;
    // Bytes over the reference rate is the time sha256sum would need, and kIsRate divides that by
    // the measured time. For 200 MB at a reference of 400 MB/s, 0.5 s against a measured 0.25 s
    // gives 2.0.
    state.counters["vs_sha256sum"] = benchmark::Counter(
        static_cast<double>(state.iterations() * bytes) / reference_rate, benchmark::Counter::kIsRate);
}

// The hash alone: the ceiling of every ratio below that hashes each byte once.
void BM_Sha(benchmark::State& state) {
    // Setup stays outside the loop and is not timed, but the library may call the function several
    // times while it settles the iteration count, repeating it.
    const std::string bytes = random_bytes(MAX_EXPANDED, 1);
    const double reference = sha256sum_rate(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(sha(bytes));
    report(state, bytes.size(), reference);
}

// No design folder is needed: the digests are taken from names and numbers. Throughput counts the
// indented text given to the parser.
void BM_CanonicalManifest(benchmark::State& state) {
    json files = json::object();
    for (const auto name : CORE) files[std::string(name)] = sha(name);
    for (int i = 0; i < 28; ++i) files["assets/asset-" + std::to_string(i) + ".woff2"] = sha(std::to_string(i));
    const json made = {
        {"schemaVersion", 1},
        {"contractVersion", 1},
        {"revision", "20261007.12"},
        {"serial", 12},
        {"bundle", {{"url", "/broadcast/design/20261007.12.zip"}, {"bytes", 2000000}, {"sha256", sha("zip")}}},
        {"files", files},
        {"sourceCommit", "0123456789abcdef0123456789abcdef01234567"}};
    const std::string text = made.dump(2);
    const double reference = sha256sum_rate(text);
    for (auto _ : state) benchmark::DoNotOptimize(canonical(manifest(text)));
    report(state, text.size(), reference);
}

void BM_Unpack(benchmark::State& state) {
    Scratch scratch;
    // Random assets do not shrink, so 8192 bytes are held back for what the zip format adds around
    // them.
    write_design(scratch.path() / "design", MAX_ZIP - 8192, false);
    const Package package = bundle(scratch.path() / "design", "20261007.1", 1);
    const double reference = sha256sum_rate(package.archive);
    for (auto _ : state) benchmark::DoNotOptimize(unpack(package.manifest, package.archive));
    state.counters["archive_bytes"] = static_cast<double>(package.archive.size());
    // The rate counts archive bytes, not the expanded files.
    report(state, package.archive.size(), reference);
}

void BM_CachedRelease(benchmark::State& state) {
    Scratch scratch;
    // Text that compresses well keeps the 8 MiB of files inside a 2 MiB archive.
    const fs::path design = scratch.path() / "design";
    write_design(design, MAX_EXPANDED, true);
    const Package package = bundle(design, "20261007.1", 1);
    for (const auto name : CORE) write(scratch.path() / "builtin" / std::string(name), "x");
    RendererStore store(scratch.path() / "root", scratch.path() / "builtin");
    // Installing first puts the release in the store; its metadata is then the key for the timed
    // lookups.
    const Release release = store.install(package.manifest, package.archive);
    // The reference hashes the expanded contents joined together, the same bytes that the reported
    // rate counts.
    std::string all;
    for (const auto& [name, content] : unpack(package.manifest, package.archive)) all += content;
    const double reference = sha256sum_rate(all);
    for (auto _ : state) benchmark::DoNotOptimize(store.cached(*release.metadata));
    state.counters["release_bytes"] = static_cast<double>(all.size());
    report(state, all.size(), reference);
}

// Wall time drives the rates here because the sha256sum reference is also measured in wall time.
BENCHMARK(BM_Sha)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanonicalManifest)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Unpack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
