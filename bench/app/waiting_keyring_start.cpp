// Start to window shown while the credential store waits, as a locked keyring does on an unlock
// prompt that nobody answers (there for a minute): the operator window's start-up steps, with a
// credential store whose reads wait until the run ends, a stored token and a backend that cannot be
// reached. Each run also checks that the read is still waiting when the window is shown and that the
// main tab then says what the game link waits for.
//
//   cmake --preset release && cmake --build --preset release --target waiting_keyring_start
//   xvfb-run -a build/release/bench/app/waiting_keyring_start [RUNS]      (default 10)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QWindow>

#include "app/app.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "credentials/credential_store.h"
#include "designs/renderer_updates.h"
#include "game/backend_transport.h"
#include "game/graphics_session.h"
#include "rules/placeholder_states.h"
#include "server/public_server.h"
#include "support/eventually.h"
#include "support/fake_credential_backend.h"
#include "support/temp_dir.h"
#include "ui/main_panel.h"

namespace {

using namespace lumarest;
using steady = std::chrono::steady_clock;

constexpr const char* UNREACHABLE_BACKEND = "http://127.0.0.1:9";
constexpr const char* KEYRING_WAIT = "Ожидаем хранилище ключей…";

AppSetup waiting_setup(const std::shared_ptr<CredentialStore>& store) {
    AppSetup setup;
    setup.backend = UNREACHABLE_BACKEND;
    setup.credentials = store;
    setup.session_factory = [store](const std::filesystem::path& root, std::function<void(const json&)> publish,
                                    std::function<void(const std::string&)> status) {
        GraphicsSession::Parts parts;
        parts.credentials = *store;
        parts.transport = std::make_shared<BackendTransport>(
            UNREACHABLE_BACKEND, GRAPHICS_ACCOUNT,
            BackendTransportOptions{.tls = {}, .clock = {}, .backstop_seconds = 0, .credentials = *store, .proxy = {}});
        return std::make_unique<GraphicsSession>(root, std::move(publish), std::move(status), start_placeholder_state(),
                                                 parts);
    };
    // The club site offline, so that nothing but the start is measured.
    setup.updates_factory = [](RendererStore& designs, std::function<void(const RendererResult&)> notify) {
        RendererUpdatesOptions options;
        options.interval = 3600;
        options.fetch = [](const std::string&, std::size_t, const Event&) -> std::string {
            throw ConnectionError("offline");
        };
        return std::make_unique<RendererUpdates>(designs, std::move(notify), options);
    };
    return setup;
}

// One start; the seconds to the window shown, or a negative figure when a check failed.
double one_start() {
    testing::TempDir dir;
    const std::filesystem::path root = dir / "root";
    auto backend = std::make_shared<testing::FakeCredentialBackend>(CredentialBackend::Kind::keychain);
    backend->put(GRAPHICS_ACCOUNT, "stored-token");
    backend->hold_reads();
    auto store = std::make_shared<CredentialStore>(backend);

    const auto start = steady::now();
    QPointer<MainWindow> window = new MainWindow();
    std::filesystem::create_directories(root);
    double seconds = -1;
    {
        InstanceLock lock = acquire_instance(root);
        App app(window, root, std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server/public/club/broadcast-renderer",
                waiting_setup(store));
        window->show();
        const bool shown = testing::eventually([&] {
            QApplication::processEvents();
            return window->windowHandle() && window->windowHandle()->isExposed();
        });
        seconds = std::chrono::duration<double>(steady::now() - start).count();
        const bool still_waiting = backend->waiting_reads() == 1;
        const bool said = testing::eventually([&] {
            app.drain();
            return app.main_panel().game_text().get() == KEYRING_WAIT;
        });
        if (!shown || !still_waiting || !said) {
            std::fprintf(stderr, "after %.3f s: shown %d, read still waiting %d, main tab says so %d\n", seconds, shown,
                         still_waiting, said);
            seconds = -1;
        }
        backend->release_reads();
    }
    delete window.data();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 10;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double seconds = one_start();
        if (seconds < 0) return 1;
        times.push_back(seconds);
    }
    std::printf("start to window shown while the credential store waits, %d runs (s):", runs);
    for (const double t : times) std::printf(" %.3f", t);
    std::sort(times.begin(), times.end());
    std::printf("\nmedian %.3f s, max %.3f s\n", times[times.size() / 2], times.back());
    return 0;
}
