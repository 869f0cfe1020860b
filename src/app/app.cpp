#include "app.h"

#include <cstdio>

#include <QCoreApplication>

#include "app/application_root.h"
#include "app/obs_keep_alive.h"
#include "app/version.h"
#include "core/errors.h"
#include "credentials/credential_store.h"
#include "credentials/obs_password_store.h"
#include "designs/renderer_store.h"
#include "game/graphics_session.h"
#include "game/overlay_state.h"
#include "obs/obs_adapter.h"
#include "server/public_server.h"
#include "ui/connection_copy.h"
#include "ui/main_panel.h"

namespace lumarest {

namespace {

inline constexpr const char* PASSWORD_UNREADABLE_TEXT = "Не удалось прочитать сохранённый пароль. Введите его снова";

}  // namespace

std::string action_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ValueError& e) {
        return e.what();
    } catch (const RuntimeError& e) {
        return e.what();
    } catch (...) {
        return OBS_UNAVAILABLE_TEXT;
    }
}

std::unique_ptr<GraphicsSession> make_graphics_session(const std::filesystem::path& root,
                                                       std::function<void(const json&)> publish,
                                                       std::function<void(const std::string&)> status) {
    return std::make_unique<GraphicsSession>(root, std::move(publish), std::move(status));
}

App::App(MainWindow* window, std::filesystem::path root, std::filesystem::path assets, AppSetup setup)
    : window_(window), root_(std::move(root)), assets_(std::move(assets)), setup_(std::move(setup)) {
    if (!setup_.session_factory) setup_.session_factory = make_graphics_session;
    if (setup_.platform.empty()) setup_.platform = running_platform();
    if (!setup_.credentials) setup_.credentials = std::make_shared<CredentialStore>(platform_credential_store());
    if (!setup_.ask_yes_no) setup_.ask_yes_no = ask_yes_no_dialog;

    // The queue exists as a member; the single worker waits for actions.
    worker_ = std::make_unique<SingleWorker>();

    // The design in use and the server that shows it.
    store_ = std::make_unique<RendererStore>(root_, assets_);
    const Release current = store_->current();
    server_ = std::make_unique<PublicServer>(current.directory, current.digest, served_files(current));

    // OBS may repoint visible cards only while the served state has a real line-up.
#ifdef LUMAREST_PRINT_OVERLAY_URL
    // Demonstration builds only: where a browser can watch the overlay without OBS.
    const std::string page = server_->url_for(current.digest);
    std::printf("Адрес оверлея: %s\n", page.substr(0, page.find('?')).c_str());
    std::fflush(stdout);
#endif

    PublicServer* server = server_.get();
    obs_ = std::make_unique<ObsAdapter>(root_, server_->url(), [server] { return has_roster(*server->state()); });
    // Until the camera and microphone automation keeps the connection, this thread does.
    keep_alive_ = std::make_unique<ObsKeepAlive>(*obs_, [this] { queue_.put("control", std::any()); });

    // The game link's callbacks reach the server and the queue through a sink that shutdown empties:
    // a worker that misses its join must not call into a coordinator that is gone.
    session_sink_ = std::make_shared<SessionSink>();
    session_sink_->server = server;
    session_sink_->queue = &queue_;
    session_ = setup_.session_factory(
        root_,
        [sink = session_sink_](const json& state) {
            std::lock_guard hold(sink->mutex);
            if (sink->server) sink->server->publish(state);
        },
        [sink = session_sink_](const std::string& text) {
            std::lock_guard hold(sink->mutex);
            if (sink->queue) sink->queue->put("game", text);
        });

    busy_ = false;
    closing_ = false;
    prepared_scene_.reset();

#ifdef _WIN32
    window_->setWindowTitle(QStringLiteral("LumarestWin ") + QString::fromUtf8(VERSION));
#else
    window_->setWindowTitle(QStringLiteral("Lumarest ") + QString::fromUtf8(VERSION));
#endif
    window_->resize(900, 720);
    window_->setMinimumSize(760, 660);

    wire_main_tab();

    drain_timer_.setSingleShot(true);
    drain_timer_.setInterval(DRAIN_PERIOD_MS);
    QObject::connect(&drain_timer_, &QTimer::timeout, [this] { drain(); });
    arm_drain();

    session_->start();
    keep_alive_->start();
}

App::~App() {
    drain_timer_.stop();
    if (!closing()) {
        // Not shut down by the operator (a failed start or a test): stop the threads all the same.
        closing_ = true;
        keep_alive_->close();
        session_->close();
        session_sink_->empty();
        worker_->shutdown();
        obs_->close();
        server_->close();
    }
}

bool App::is_windows() const {
    return setup_.platform == PLATFORM_WINDOWS;
}

void App::arm_drain() {
    drain_timer_.start();
}

void App::wire_main_tab() {
    main_ = std::make_unique<MainPanel>(window_->tabs(), MainPanelCallbacks{
                                                             .connect = [this] { connect(); },
                                                             .prepare = [this] { prepare(); },
                                                             .show = [this] { visibility(true); },
                                                             .hide = [this] { visibility(false); },
                                                             .repair = [this] { repair(); },
                                                             .quit_program = [this] { quit(); },
                                                             .manual =
                                                                 [this](const std::string& reason) {
                                                                     if (hooks_.scene_picked)
                                                                         hooks_.scene_picked(reason);
                                                                 },
                                                         });
    window_->tabs()->addTab(main_->frame(), QString::fromUtf8(MAIN_TAB_TITLE));
    try {
        main_->password().set(obs_password_store::read_saved_password(*setup_.credentials));
    } catch (...) {
        main_->password().set("");
        if (is_windows()) main_->obs_text().set(PASSWORD_UNREADABLE_TEXT);
    }
    QObject::connect(&main_->scene(), &TextValue::written, [this] { refresh_main_actions(); });
    refresh_main_actions();
}

void App::submit(Action action, Completion completion, bool show_obs_status) {
    if (busy_) return;
    busy_ = true;
    refresh_main_actions();
    if (show_obs_status) main_->obs_text().set(CHECKING_OBS_TEXT);
    worker_->post([this, action = std::move(action), completion = std::move(completion)] {
        try {
            Result result = action();
            queue_.put("done", std::make_pair(completion, std::move(result)));
        } catch (...) {
            queue_.put("error", action_error_text(std::current_exception()));
        }
    });
}

void App::drain() {
    while (auto message = queue_.take()) {
        if (message->kind == "game") {
            show_game_text(std::any_cast<std::string>(message->value));
        } else if (message->kind == "control") {
            refresh_main_actions();
        } else if (message->kind == "done") {
            auto [completion, result] = std::any_cast<std::pair<Completion, Result>>(std::move(message->value));
            busy_ = false;
            if (completion) completion(result);
            refresh_main_actions();
        } else if (message->kind == "error") {
            busy_ = false;
            refresh_main_actions();
            show_action_error(std::any_cast<std::string>(message->value));
        }
        // Other kinds are ignored.
    }
    if (!closing()) arm_drain();
}

void App::show_game_text(const std::string& text) {
    main_->render_connection(connection_copy(text, has_roster(*server_->state())));
}

void App::show_action_error(const std::string& text) {
    main_->obs_text().set(text);
}

void App::shutdown() {
    closing_ = true;
    drain_timer_.stop();
    keep_alive_->close();
    session_->invalidate();
    if (window_) window_->hide();
    session_->close();
    session_sink_->empty();
    worker_->shutdown();
    obs_->close();
    server_->close();
    if (window_) delete window_.data();
    QCoreApplication::quit();
}

}  // namespace lumarest
