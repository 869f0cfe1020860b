#pragma once
// The coordinator built for a test: the real design store, overlay server, OBS client and main tab,
// a graphics session whose backend is a local address, a fake credential store, an injected
// platform and scripted yes/no answers.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/application_root.h"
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

namespace lumarest::testing {

inline std::filesystem::path builtin_design_source() {
    return std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server" / "public" / "club" / "broadcast-renderer";
}

inline constexpr const char* SITE_ORIGIN = "https://site.test";

struct AppHarnessOptions {
    std::string platform = PLATFORM_LINUX;
    // The graphics session's backend; the default is a closed local port.
    std::string backend = "http://127.0.0.1:9";
    // Whether the graphics session may publish to the overlay server (tests that publish their own
    // states turn it off so that nothing races them).
    bool session_publishes = true;
    // Whether its status texts reach the queue (tests that post their own "game" messages turn it off).
    bool session_posts = true;
    // Runs on the fake credential store before the coordinator is built.
    std::function<void(FakeCredentialBackend&)> credentials_setup;
    // The club site of the design update worker: address -> body; every other address is offline.
    // Checks run when asked for (the interval is an hour).
    std::map<std::string, std::string> site;
    // The storage root; default: a folder of the harness's own.
    std::filesystem::path root;
    // Whether the window really asks for attention (besides being recorded in `alerts`).
    bool real_alert = false;
};

class AppHarness {
public:
    TempDir dir;
    std::shared_ptr<FakeCredentialBackend> backend;
    std::shared_ptr<CredentialStore> credentials;
    std::deque<bool> answers;        // the next yes/no answers
    std::vector<std::string> asked;  // titles of the questions asked
    std::vector<QWidget*> alerts;    // the windows that asked for the operator's attention
    QPointer<MainWindow> window = new MainWindow();
    std::unique_ptr<App> app;

    explicit AppHarness(AppHarnessOptions options = {}) {
        // Windows keeps generic credentials; macOS and Linux a keychain of tokens only.
        backend = std::make_shared<FakeCredentialBackend>(options.platform == PLATFORM_WINDOWS
                                                              ? CredentialBackend::Kind::credential_manager
                                                              : CredentialBackend::Kind::keychain);
        credentials = std::make_shared<CredentialStore>(backend);
        if (options.credentials_setup) options.credentials_setup(*backend);
        AppSetup setup;
        setup.platform = options.platform;
        setup.backend = options.backend;
        setup.credentials = credentials;
        setup.ask_yes_no = [this](const std::string& title, const std::string&) {
            asked.push_back(title);
            if (answers.empty()) return false;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        setup.alert = [this, real = options.real_alert](QWidget* widget) {
            alerts.push_back(widget);
            if (real) QApplication::alert(widget, 0);
        };
        auto store = credentials;
        setup.session_factory = [store, options](const std::filesystem::path& root,
                                                 std::function<void(const json&)> publish,
                                                 std::function<void(const std::string&)> status) {
            GraphicsSession::Parts parts;
            parts.credentials = *store;
            parts.transport = std::make_shared<BackendTransport>(
                options.backend, GRAPHICS_ACCOUNT,
                BackendTransportOptions{.tls = {}, .clock = {}, .credentials = *store, .proxy = {}});
            if (!options.session_publishes) publish = [](const json&) {};
            if (!options.session_posts) status = [](const std::string&) {};
            return std::make_unique<GraphicsSession>(root, std::move(publish), std::move(status),
                                                     start_placeholder_state(), parts);
        };
        setup.updates_factory = [site = options.site](RendererStore& designs,
                                                      std::function<void(const RendererResult&)> notify) {
            RendererUpdatesOptions updates;
            updates.origin = SITE_ORIGIN;
            updates.interval = 3600;
            updates.fetch = [site](const std::string& address, std::size_t limit, const Event&) {
                const auto found = site.find(address);
                if (found == site.end()) throw ConnectionError("offline");
                if (found->second.size() > limit) throw ValueError("too large");
                return found->second;
            };
            return std::make_unique<RendererUpdates>(designs, std::move(notify), updates);
        };
        const std::filesystem::path root = options.root.empty() ? dir / "root" : options.root;
        std::filesystem::create_directories(root);
        app = std::make_unique<App>(window, root, builtin_design_source(), setup);
    }

    ~AppHarness() {
        app.reset();
        delete window.data();
    }

    // Drains until `done` holds (the worker and other threads post in their own time).
    void drain_until(const std::function<bool()>& done) {
        ASSERT_TRUE(testing::eventually(
            [&] {
                app->drain();
                return done();
            },
            std::chrono::seconds(30)));
    }
    // Drains until the running action's "done" or "error" has been handled.
    void finish_action() {
        drain_until([this] { return !app->busy(); });
    }
};

}  // namespace lumarest::testing
