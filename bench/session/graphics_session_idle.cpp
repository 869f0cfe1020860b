// CPU time of the graphics session polling the club simulator at its normal half-second pace.
//
//   graphics_session_idle [SECONDS]      (default 60)
//
// Starts tools/club-simulator with a fixed device token, pairs a session with an in-memory
// credential store, waits for the first fresh game state, then measures the process's CPU time
// (every thread: worker, request loop, timers) over SECONDS of polling. The simulator's own CPU
// time is not counted.

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "core/files.h"
#include "game/backend_transport.h"
#include "game/graphics_session.h"
#include "rules/placeholder_states.h"
#include "server/public_server.h"
#include "support/eventually.h"
#include "support/fake_credential_backend.h"
#include "support/process_cpu.h"

// Measures by subtraction: the simulator runs as a child process and the session in this one, so
// two readings of this process's own CPU time leave the child out. Control passes two waits of up
// to 30 s each, first for the port file and then for the first accepted status, before the timed
// sleep begins. The session's status callback and this thread share only two atomic counters. The
// exit code is 0 once figures are printed, 1 when either wait fails and 2 without python3.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::stod(argv[1]) : 60.0;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        std::fprintf(stderr, "python3 is needed for the club simulator\n");
        return 2;
    }
    const auto work = std::filesystem::temp_directory_path() / ("graphics-session-idle-" + lumarest::random_hex(8));
    std::filesystem::create_directories(work / "root");
    const auto port_file = work / "port";

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose a free port; the number comes back through the port file.
    simulator.start(python, {QString::fromUtf8(LUMAREST_SOURCE_ROOT "/tools/club-simulator/club_simulator.py"),
                             QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"),
                             QString::fromStdString(lumarest::path_to_utf8(port_file)),
                             QStringLiteral("--approve-after"), QStringLiteral("0"), QStringLiteral("--device-token"),
                             QStringLiteral("bench-device-token"), QStringLiteral("--no-stdin")});
    // Stays 1 until the figures are out, so both failure branches can fall through to the shared
    // cleanup.
    int result = 1;
    if (simulator.waitForStarted() &&
        lumarest::testing::eventually([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(30))) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(std::stoi(lumarest::read_file(port_file)));
        lumarest::CredentialStore store(std::make_shared<lumarest::testing::FakeCredentialBackend>());
        lumarest::BackendTransportOptions options;
        // Must be set before options is moved into the transport below; the session's parts get
        // the same store.
        options.credentials = store;
        lumarest::GraphicsSession::Parts parts;
        parts.transport =
            std::make_shared<lumarest::BackendTransport>(origin, lumarest::GRAPHICS_ACCOUNT, std::move(options));
        parts.credentials = store;

        // Declared before the session, whose callback holds references to them, so they are
        // destroyed after it.
        std::atomic<long> accepted{0};
        std::atomic<long> other{0};
        // The status text is matched exactly: with other wording accepted stays 0 and the wait
        // below times out.
        lumarest::GraphicsSession session(
            work / "root", [](const lumarest::json&) {},
            [&](const std::string& text) { (text == "Игра подключена" ? accepted : other)++; },
            lumarest::start_placeholder_state(), parts);
        session.start();
        if (lumarest::testing::eventually([&] { return accepted.load() > 0; }, std::chrono::seconds(30))) {
            // Baselines taken after the first answer keep start-up and pairing out of the figures.
            const long accepted_before = accepted.load(), other_before = other.load();
            const double cpu_before = lumarest::cpu_seconds_of_self();
            const auto wall_before = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double cpu = lumarest::cpu_seconds_of_self() - cpu_before;
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
            const long polls = accepted.load() - accepted_before;
            std::printf("wall %.1f s, fresh answers %ld, other statuses %ld\n", wall.count(), polls,
                        other.load() - other_before);
            // For example, 1.2 s of CPU over 60 s with 120 answers prints 2.000 % and 10.00 ms;
            // with no answers the last figure is 0 instead of a division by zero.
            std::printf("cpu %.3f s (%.3f %% of a core, %.2f ms per answer)\n", cpu, 100.0 * cpu / wall.count(),
                        polls ? 1000.0 * cpu / double(polls) : 0.0);
            result = 0;
        } else {
            std::fprintf(stderr, "no fresh game state from the simulator\n");
        }
        // Closed while the simulator still runs, so its shutdown does not reach the session as
        // failed polls.
        session.close();
    } else {
        std::fprintf(stderr, "the club simulator did not start\n");
    }
    simulator.terminate();
    // Waits for the exit before the folder holding the port file is removed.
    simulator.waitForFinished(5000);
    std::filesystem::remove_all(work);
    return result;
}
