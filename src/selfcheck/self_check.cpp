/*
 * Runs the program's self-check from start to end and writes a report if nothing failed. check
 * fills in the missing parts, then tests the served design, the credential store, the instance
 * lock and finally the whole operator window on a temporary root. Failures travel as exceptions,
 * and guard objects undo each step while the stack unwinds. Declaration order therefore matters:
 * what is declared later is torn down first.
 */
#include "selfcheck/self_check.h"

#include <array>

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>

#include "app/app.h"
#include "app/application_root.h"
#include "app/builtin_design.h"
#include "app/main_window.h"
#include "app/version.h"
#include "control/control_session.h"
#include "core/errors.h"
#include "core/files.h"
#include "credentials/credential_store.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"
#include "presentation/renderer_presentation.h"
#include "selfcheck/bounds_check.h"
#include "selfcheck/check_failure.h"
#include "selfcheck/earlier_version_files.h"
#include "selfcheck/loopback_http.h"
#include "selfcheck/offline_session.h"
#include "selfcheck/offline_updates.h"
#include "selfcheck/operator_route.h"
#include "selfcheck/temporary_folder.h"
#include "selfcheck/window_steps.h"
#include "server/public_server.h"
#include "ui/control_panel.h"
#include "ui/renderer_panel.h"

namespace lumarest {

namespace {

constexpr int HTTP_OK = 200;
constexpr int METHOD_NOT_ALLOWED = 405;

void fill_defaults(SelfCheckParts& parts) {
    if (parts.assets.empty()) {
        const auto executable_dir = path_from_utf8(QCoreApplication::applicationDirPath().toStdString());
        parts.assets = packaged_design_folder(executable_dir, running_platform());
    }
    if (!parts.credentials) parts.credentials = std::make_shared<CredentialStore>(platform_credential_store());
    if (!parts.serve) {
        parts.serve = [](const std::filesystem::path& assets) {
            auto server = std::make_shared<PublicServer>(assets);
            // The closure holds the shared pointer, so the server lives on after this function
            // returns, for as long as a copy of the closure exists.
            return ServedDesign{server->url(), [server] { server->close(); }};
        };
    }
    if (!parts.acquire) parts.acquire = acquire_instance;
    if (parts.temporary.empty()) parts.temporary = std::filesystem::temp_directory_path();
}

// Runs `close` when it goes, whatever happened before.
class Closing {
public:
    explicit Closing(std::function<void()> close) : close_(std::move(close)) {}
    ~Closing() {
        if (close_) close_();
    }
    // A copy would run `close_` a second time.
    Closing(const Closing&) = delete;
    Closing& operator=(const Closing&) = delete;

private:
    std::function<void()> close_;
};

// The packaged design files and the state are served, and writes are refused.
void check_served_design(const SelfCheckParts& parts) {
    const ServedDesign served = parts.serve(parts.assets);
    // Set up before the first request, so that a failed one still closes the server.
    const Closing closing(served.close);
    // Cuts the page name off, so that each file name can be appended to the folder address. An
    // address without "index.html" is kept whole, because substr then runs to the end.
    const std::string base = served.url.substr(0, served.url.find("index.html"));
    for (const char* name : {"index.html", "graphic.js", "graphic.css", "card-model.mjs", "state"})
        require(loopback_status("GET", base + name) == HTTP_OK);
    if (loopback_status("POST", base + "state") != METHOD_NOT_ALLOWED) throw RuntimeError(RENDERER_WRITE_ALLOWED_TEXT);
}

// A random account is saved, read back and deleted; it is deleted also when a step fails.
void check_secure_store(const CredentialStore& store) {
    const std::string account = SELF_CHECK_ACCOUNT_PREFIX + random_hex(12);
    std::array<quint32, 8> words{};  // 32 random bytes
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Eight words of four bytes make 32 bytes, which become 43 Base64 characters without padding.
    const QByteArray random(reinterpret_cast<const char*>(words.data()), sizeof words);
    const std::string value =
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
    try {
        store.save_token(account, value);
        require(store.read_token(account) == value);
    } catch (...) {
        // The inner try keeps a failing delete from replacing the error that is already on its way
        // out.
        try {
            store.delete_token(account);
        } catch (...) {
            // The first failure is the one to report; the account may stay behind.
        }
        throw;
    }
    // Outside the try, so an error from this delete is itself reported as the check's failure.
    store.delete_token(account);
    require(!store.read_token(account));
}

// A second lock on the same folder is refused.
void check_single_instance(const SelfCheckParts& parts) {
    const TemporaryFolder folder(parts.temporary);
    // `first` must stay in scope while the second lock is tried. Being declared after the folder,
    // it is also released before the folder goes.
    const InstanceLock first = parts.acquire(folder.path());
    try {
        const InstanceLock second = parts.acquire(folder.path());
    } catch (const RuntimeError& e) {
        // Only this text counts as the expected refusal; any other error, such as a folder that
        // cannot be used, is passed on.
        if (std::string_view(e.what()) == ALREADY_RUNNING_TEXT) return;
        throw;
    }
    // Reached only when the second lock was granted. It stands after the try block so that the
    // handler above does not see this error.
    throw RuntimeError(SECOND_INSTANCE_ACCEPTED_TEXT);
}

// The store is local, so it is gone before the coordinator is built on the same root.
// check_built_window later expects this revision to be the active one.
void install_cached_design(const std::filesystem::path& root, const std::filesystem::path& assets) {
    RendererStore store(root, assets);
    const Package package = bundle(assets, CACHED_DESIGN_REVISION, CACHED_DESIGN_SERIAL);
    store.activate(store.install(package.manifest, package.archive));
}

// The window's own checks on the built coordinator, the route among them; returns the route's record.
json check_built_window(App& app, MainWindow& window, const std::filesystem::path& output) {
    require(window.windowTitle().contains(QString::fromUtf8(VERSION)), TITLE_WITHOUT_VERSION_TEXT);
    json route = check_operator_route(app, window, output);

    window.show();
    // Pending events are processed before measuring, so that check_bottom sees the window after
    // its layout has been applied. The same pair of calls follows each change below.
    process_window_events();
    check_bottom(window);

    require(!app.control().state().automatic);
    require(app.presentation().active().revision == CACHED_DESIGN_REVISION);
    check_earlier_version_files(app.root());

    window.tabs()->setCurrentIndex(1);
    // Long status texts are set on purpose here, since wrapped lines are what could push controls
    // below the window's bottom edge.
    app.control_panel().status().set(
        "Ручной. В OBS отсутствует наш ночной экран. Нажмите «Подготовить управление» ещё раз");
    app.control_panel().game_status().set(
        "Нет свежих данных игры. Авто недоступно; выбор источников и ручное управление доступны");
    show_on_top(window);
    process_window_events();
    check_bottom(window);

    window.tabs()->setCurrentIndex(2);
    app.renderer_panel().render(RendererState{.text = "Нет интернета. Рабочее оформление сохранено",
                                              .current = CACHED_DESIGN_REVISION,
                                              .pending = "20261007.2",
                                              .previous = true,
                                              .automaticHeld = false});
    process_window_events();
    check_bottom(window);

    window.showMinimized();
    process_window_events();
    // Asked while the window is minimised; this is what the report's "minimisedServerAlive" stands
    // for.
    require(loopback_status("GET", app.server().url()) == HTTP_OK);
    return route;
}

// The operator window on a storage root of its own, with files of an earlier version and an
// offline cached design. The coordinator is shut down in every case.
json check_operator_window(const SelfCheckParts& parts, MainWindow* window, const std::filesystem::path& output) {
    const TemporaryFolder root(parts.temporary);
    // Both preparations must come before the App is built, because it has to find the earlier
    // files and the cached design already in its root.
    write_earlier_version_files(root.path());
    install_cached_design(root.path(), parts.assets);

    AppSetup setup;
    setup.session_factory = make_offline_session;
    setup.updates_factory = make_offline_updates;
    setup.credentials = parts.credentials;
    App app(window, root.path(), parts.assets, setup);
    // Declared after `app`, so shutdown runs while the coordinator still exists; then `app` is
    // destroyed, and the temporary root goes last.
    const Closing shutdown([&app] { app.shutdown(); });
    return check_built_window(app, *window, output);
}

}  // namespace

std::string self_check_report(const json& operator_route) {
    // The true values are constants, not results: check calls this only after every step has
    // returned without throwing.
    const json report{{"gui", true},
                      {"assets", true},
                      {"readOnly", true},
                      {"secureStore", true},
                      {"singleInstance", true},
                      {"operatorWindowLayout", true},
                      {"operatorRoute", operator_route},
                      {"programVersion", VERSION},
                      {"minimisedServerAlive", true},
                      {"offlineCachedDesign", true}};
    return write_json(report, JsonStyle::spaced_ascii());
}

void check(const std::filesystem::path& output, SelfCheckParts parts) {
    fill_defaults(parts);

    // QPointer turns null once the window is destroyed, so the delete below does nothing if the
    // shutdown has already removed it.
    QPointer<MainWindow> window = new MainWindow();
    // The coordinator's shutdown destroys the window; a failure before that leaves it to this.
    const Closing destroy([&window] { delete window.data(); });
    window->hide();
    process_window_events();

    check_served_design(parts);
    check_secure_store(*parts.credentials);
    check_single_instance(parts);
    const json route = check_operator_window(parts, window, output);
    // Comes last, so a check that throws leaves the report unwritten.
    replace_file(output, self_check_report(route));
}

}  // namespace lumarest
