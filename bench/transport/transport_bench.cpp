// BackendTransport polling a local TLS server of the test CA over one kept connection.
//   transport_bench --benchmark_filter=KeptConnection
// Counters: p50_ms and p99_ms of single requests (wall time), connections opened for all of them.
// CPU time is the whole process's (MeasureProcessCPUTime): the server runs in this process too.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "game/backend_transport.h"
#include "support/fake_credential_backend.h"
#include "support/test_http_server.h"

namespace lumarest {
namespace {

void KeptConnection(benchmark::State& state) {
    // The program's own proxy lookup runs on every request; here it finds no proxy.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    testing::TestHttpServer server;
    const QByteArray state_json =
        R"({"version": 41, "phase": "day", "players": [{"seatNumber": 1, "displayName": "Игрок 1"}]})";
    server.set_handler([&](const testing::RecordedRequest&) { return testing::json_reply(200, state_json); });
    auto backend = std::make_shared<testing::FakeCredentialBackend>();
    backend->put("Ravelto Broadcast/device/graphics-only-device", "bench-token");
    BackendTransportOptions options;
    options.tls = testing::test_ca_client_configuration();
    options.credentials = CredentialStore(backend);
    BackendTransport transport(server.origin(), "graphics-only-device", std::move(options));
    transport.load_stored_token();
    transport.request("/v1/broadcast/state");  // the handshake is not what is measured

    std::vector<double> seconds;
    seconds.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(transport.request("/v1/broadcast/state"));
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double share) {
        return seconds[std::min(seconds.size() - 1, std::size_t(share * double(seconds.size())))];
    };
    state.counters["p50_ms"] = at(0.50) * 1000.0;
    state.counters["p99_ms"] = at(0.99) * 1000.0;
    state.counters["connections"] = server.accepted_connections();
}
BENCHMARK(KeptConnection)
    ->Iterations(1000)
    ->Repetitions(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumarest

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
