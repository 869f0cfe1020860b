#pragma once
// A coordinator built as the self-check builds it (offline game link and design updates) on a
// storage root of its own, with a fake credential store, for the steps that take a built App.

#include <filesystem>
#include <memory>

#include <QPointer>

#include "app/app.h"
#include "app/main_window.h"
#include "credentials/credential_store.h"
#include "selfcheck/offline_session.h"
#include "selfcheck/offline_updates.h"
#include "support/fake_credential_backend.h"
#include "support/temp_dir.h"

namespace lumarest::testing {

inline std::filesystem::path builtin_design_source() {
    return std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server" / "public" / "club" / "broadcast-renderer";
}

class OfflineApp {
public:
    TempDir dir;
    std::filesystem::path root = dir / "root";
    QPointer<MainWindow> window = new MainWindow();
    std::unique_ptr<App> app;

    // `prepare` runs on the storage root before the coordinator is built.
    template <typename Prepare>
    explicit OfflineApp(Prepare prepare) {
        std::filesystem::create_directories(root);
        prepare(root);
        AppSetup setup;
        setup.session_factory = make_offline_session;
        setup.updates_factory = make_offline_updates;
        setup.credentials = std::make_shared<CredentialStore>(
            std::make_shared<FakeCredentialBackend>(CredentialBackend::Kind::keychain));
        app = std::make_unique<App>(window, root, builtin_design_source(), setup);
    }
    OfflineApp() : OfflineApp([](const std::filesystem::path&) {}) {}
    ~OfflineApp() {
        if (!app->closing()) app->shutdown();
        app.reset();
        delete window.data();
    }
    OfflineApp(const OfflineApp&) = delete;
    OfflineApp& operator=(const OfflineApp&) = delete;
};

}  // namespace lumarest::testing
