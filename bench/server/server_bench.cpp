// overlay_state of a ten-player record, and the server's reply to `state` and to a file.

#include <fstream>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "core/files.h"
#include "game/overlay_state.h"
#include "server/public_server.h"

namespace {

using namespace lumarest;

// A ten-player record as the backend sends it mid-game: every field the projection reads.
json ten_player_record() {
    // Indexed by seat % 4, so seat 4 gets "civilian", seat 5 "mafia", seat 6 "don" and seat 7
    // "sheriff". The same remainder decides isAlive, so the two dead seats, 4 and 8, are both
    // civilians.
    const char* roles[] = {"civilian", "mafia", "don", "sheriff"};
    json players = json::array();
    for (int seat = 1; seat <= 10; ++seat) {
        // The nominations cover three cases: seat 5 is nominated with two names in nominatedBy,
        // seat 7 is nominated with an empty list, and the other seats are not nominated. Only seat
        // 1 has a nominatedSeat, pointing at 5.
        players.push_back({{"seatNumber", seat},
                           {"snapshotPlayerId", "snapshot-player-" + std::to_string(seat)},
                           {"displayName", "Игрок номер " + std::to_string(seat)},
                           {"isAlive", seat % 4 != 0},
                           {"fouls", seat % 3},
                           {"isSpeaking", seat == 2},
                           {"isNominated", seat == 5 || seat == 7},
                           {"avatarUrl", "/media/avatars/" + std::to_string(seat) + ".jpg"},
                           {"role", roles[seat % 4]},
                           {"nominatedBy", seat == 5 ? json::array({"Анна", "Борис"}) : json::array()},
                           {"nominatedSeat", seat == 1 ? json(5) : json(nullptr)},
                           {"exitReason", seat % 4 == 0 ? "vote" : "unknown"},
                           {"timer", 42}});
    }
    return {{"gameId", "game-1"},
            {"broadcastVersion", 17},
            {"rolesVisible", true},
            {"phase", "day"},
            {"nightMode", "screen"},
            {"presentationRevision", 3},
            {"players", players},
            {"design",
             {{"accent", "#A1B2C3"},
              {"cardBackground", "#101b2b"},
              {"title", "Клуб «Полночь» — финал сезона"},
              {"roleColors", {{"mafia", "#d23c3c"}, {"don", "#7a1f1f"}, {"sheriff", "#e0b43a"}}},
              {"showRoleIcons", true},
              {"standbyImageUrl",
               "/assets/broadcast-covers/0a1b2c3d-0000-4000-8000-00000000abcd/"
               "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.jpg"}}}};
}

void BM_OverlayState(benchmark::State& state) {
    // Built once outside the loop, so only the projection is timed.
    const json record = ten_player_record();
    for (auto _ : state) benchmark::DoNotOptimize(overlay_state(record, "https://api.club.example"));
}
BENCHMARK(BM_OverlayState);

void BM_RedactStale(benchmark::State& state) {
    // The projection and the stale mark are made before the loop, which leaves redact_stale alone
    // in the timing.
    json live = overlay_state(ten_player_record(), "https://api.club.example");
    live["stale"] = true;
    for (auto _ : state) benchmark::DoNotOptimize(redact_stale(live));
}
BENCHMARK(BM_RedactStale);

// Owns a temporary folder of four 4096-byte files and a server over it with one published state.
// The folder is declared before the server, so its path is ready when the constructor body fills
// it and opens the server on it.
struct ServerFixture {
    ServerFixture() : folder(fs::temp_directory_path() / ("lumarest-bench-" + random_hex(8))) {
        fs::create_directories(folder);
        for (const char* name : {"index.html", "graphic.js", "graphic.css", "card-model.mjs"})
            std::ofstream(folder / name) << std::string(4096, 'x');
        server = std::make_unique<PublicServer>(folder);
        json published = overlay_state(ten_player_record(), "https://api.club.example");
        published["gameId"] = "game-1";
        published["version"] = 17;
        published["stale"] = false;
        server->publish(published);
        server->close();
    }
    // The body runs before the members are destroyed, so the files go while the server object
    // still exists.
    ~ServerFixture() { fs::remove_all(folder); }
    fs::path folder;
    std::unique_ptr<PublicServer> server;
};

void BM_RespondState(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the folder and server are then set up only once, outside the timed loop.
    static ServerFixture fixture;
    const std::string target = "/" + fixture.server->capability() + "/bundled/state";
    // Calls respond directly in this process, so no socket or client time is in the figure.
    for (auto _ : state) benchmark::DoNotOptimize(fixture.server->respond("GET", target));
}
BENCHMARK(BM_RespondState);

void BM_RespondFile(benchmark::State& state) {
    // A separate fixture from the one in BM_RespondState, with its own folder and its own
    // capability, so the target has to be built from this one.
    static ServerFixture fixture;
    const std::string target = "/" + fixture.server->capability() + "/bundled/index.html?cardsOnly=1";
    for (auto _ : state) benchmark::DoNotOptimize(fixture.server->respond("GET", target));
}
BENCHMARK(BM_RespondFile);

}  // namespace

int main(int argc, char** argv) {
    // Created before the benchmarks run, and so before the fixtures construct their servers.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
