// The design switch on air beside a real OBS: from calling apply (or rollback) to OBS confirming the
// cards source's new address and that address answering the new design's files, 20 of each.
// Starts its own headless OBS (tests/support/real_obs.h); LUMAREST_OBS=30 selects OBS 30.
//
//   cmake --preset release && cmake --build --preset release --target design_switch_bench
//   build/release/bench/designs/design_switch_bench --benchmark_counters_tabular=true

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QUrl>

#include <benchmark/benchmark.h>

#include "core/files.h"
#include "designs/design_fixture.h"
#include "designs/renderer_store.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_presentation.h"
#include "server/public_server.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

namespace {

using namespace lumarest;
using steady = std::chrono::steady_clock;
constexpr int SWITCHES = 20;

// The store, the server and the OBS client of the program, the cards prepared and their page
// loaded, so that every switch repoints the source on air.
struct OnAir {
    testing::RealObs obs{"design_switch_bench"};
    testing::TempDir dir;
    std::unique_ptr<RendererStore> store;
    std::unique_ptr<PublicServer> server;
    std::unique_ptr<ObsAdapter> client;
    std::unique_ptr<RendererPresentation> presenter;
    std::unique_ptr<testing::ObsOperatorClient> hand;
    Release next;
    std::string builtin_page;
    std::string next_page;

    OnAir() {
        testing::write_design(dir / "builtin", "built-in");
        testing::write_design(dir / "next", "next", {{"logo.png", "png"}});
        store = std::make_unique<RendererStore>(dir / "root", dir / "builtin");
        const Release current = store->current();
        server = std::make_unique<PublicServer>(current.directory, current.digest, served_files(current));
        hand = std::make_unique<testing::ObsOperatorClient>(obs.port(), obs.password());
        hand->call("CreateScene", {{"sceneName", "Бенчмарк"}});
        client = std::make_unique<ObsAdapter>(dir / "root", server->url(), [] { return true; });
        client->connect(obs.port(), obs.password());
        client->prepare("Бенчмарк");
        presenter = std::make_unique<RendererPresentation>(*store, *server, *client, [] { return true; });
        const Package package = bundle(dir / "next", "20261007.1", 1);
        next = store->install(package.manifest, package.archive);
        builtin_page = index_at(server->url());  // the page on air from here on
        next_page = read_file(dir / "next" / "index.html");
        if (builtin_page != read_file(dir / "builtin" / "index.html"))
            throw std::runtime_error("not the built-in page");
    }

    // The body that `url` answers, read over a plain socket to the end the server marks by closing,
    // as a browser reads it. (Qt's network access manager sometimes fails such a complete answer
    // with ContentReSendError, which would be measured as a failed switch.)
    static std::string index_at(const std::string& address) {
        const QUrl url(QString::fromStdString(address));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
        if (!socket.waitForConnected(5000)) throw std::runtime_error("the overlay server does not accept");
        socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.0\r\n\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        answer += socket.readAll();
        const auto body = answer.indexOf("\r\n\r\n");
        if (!answer.startsWith("HTTP/1.0 200") || body < 0)
            throw std::runtime_error("no page: " + answer.toStdString());
        return answer.mid(body + 4).toStdString();
    }
    std::string cards_url() {
        return hand->call("GetInputSettings", {{"inputName", client->identity().inputName}})["inputSettings"]["url"];
    }

    // One switch, timed: the apply's read-back is OBS's confirmation; then the address answers.
    double timed(const std::function<void()>& change, const std::string& page) {
        const auto start = steady::now();
        change();
        if (index_at(server->url()) != page) throw std::runtime_error("the new address answers another design");
        const double seconds = std::chrono::duration<double>(steady::now() - start).count();
        if (cards_url() != server->url()) throw std::runtime_error("OBS holds another address");
        return seconds;
    }
};

void report(benchmark::State& state, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["worst_ms"] = samples.back() * 1e3;
}

}  // namespace

// SWITCHES timed switches one way, each followed by an untimed switch back.
void measure(benchmark::State& state, OnAir& air, bool rollback) {
    std::vector<double> samples;
    try {
        for (auto _ : state) {
            const auto apply = [&] { air.presenter->apply(air.next); };
            const auto back = [&] { air.presenter->rollback(); };
            if (rollback) apply();
            const double seconds = rollback ? air.timed(back, air.builtin_page) : air.timed(apply, air.next_page);
            if (!rollback) back();
            state.SetIterationTime(seconds);
            samples.push_back(seconds);
        }
    } catch (const std::exception& error) {
        static std::string message;  // the library keeps the pointer, not a copy
        message = error.what();
        state.SkipWithError(message.c_str());
        return;
    }
    report(state, samples);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        OnAir air;
        for (const bool rollback : {false, true})
            benchmark::RegisterBenchmark(rollback ? "design rollback on air" : "design apply on air",
                                         [&air, rollback](benchmark::State& state) { measure(state, air, rollback); })
                ->Iterations(SWITCHES)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "design_switch_bench: %s\n", error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
