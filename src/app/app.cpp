#include "app/app.h"

#include <cstdio>

#include <QApplication>

#include "app/application_root.h"
#include "app/version.h"
#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "control/control_session.h"
#include "core/errors.h"
#include "credentials/credential_store.h"
#include "credentials/obs_password_store.h"
#include "designs/renderer_store.h"
#include "designs/renderer_updates.h"
#include "game/graphics_session.h"
#include "game/overlay_state.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_auto_update.h"
#include "presentation/renderer_presentation.h"
#include "rules/placeholder_states.h"
#include "server/public_server.h"
#include "ui/connection_copy.h"
#include "ui/control_panel.h"
#include "ui/main_panel.h"
#include "ui/renderer_panel.h"

namespace lumarest {

namespace {

inline constexpr const char* PASSWORD_UNREADABLE_TEXT = "Не удалось прочитать сохранённый пароль. Введите его снова";

// One handler per message kind for std::visit; a kind without one fails to compile. None takes
// `auto`, which would swallow a new kind.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out for clang 14, which does not deduce an aggregate's template arguments by itself.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Rethrows the exception to sort it by type. The messages of ValueError and RuntimeError reach the
// operator word for word, so whatever an action throws as one of them has to be readable; anything
// else becomes the general text about OBS.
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

std::unique_ptr<GameLink> make_graphics_session(const std::filesystem::path& root,
                                                std::function<void(const json&)> publish,
                                                std::function<void(const std::string&)> status) {
    return std::make_unique<GraphicsSession>(root, std::move(publish), std::move(status), start_placeholder_state());
}

// The server is called with the lock held, so empty() waits for a running publish and the server
// cannot be taken away in the middle of it.
void App::CallbackSink::publish(const json& state) {
    std::lock_guard hold(mutex);
    if (server) server->publish(state);
}

void App::CallbackSink::put(CoordinatorMessage message) {
    std::lock_guard hold(mutex);
    if (queue) queue->put(std::move(message));
}

void App::CallbackSink::put_control(const json& status) {
    const bool by_operator = std::this_thread::get_id() == window_thread && operator_acting;
    put(ControlStatus{status, by_operator ? StatusCause::operator_command : StatusCause::program});
}

// The control session posts its status from inside these calls, through `put`: they run outside the
// lock, on a session kept alive by the copy.
void App::CallbackSink::offer(const json& state, long long rtt_ms) {
    std::shared_ptr<ControlSession> to;
    std::optional<double> started;
    {
        // Until both sessions are set, and again after empty(), states are dropped here. The start
        // time is read under the lock because the game session is a plain pointer that empty()
        // clears.
        std::lock_guard hold(mutex);
        if (!control || !session) return;
        to = control;
        started = session->request_started();
    }
    to->offer(state, rtt_ms, started);
}

// Needs only the control session. As in offer(), the copy is taken under the lock and used outside
// it, because the call comes back through put(), which takes the same lock.
void App::CallbackSink::manual(const std::string& reason) {
    std::shared_ptr<ControlSession> to;
    {
        std::lock_guard hold(mutex);
        to = control;
    }
    if (to) to->manual(reason);
}

// Cuts the callbacks off from the parts. They share ownership of the sink and may still run
// afterwards, but then find nothing to call. This has to happen before the server, the queue or
// the game session is destroyed.
void App::CallbackSink::empty() {
    std::lock_guard hold(mutex);
    server = nullptr;
    queue = nullptr;
    control.reset();
    session = nullptr;
}

App::App(MainWindow* window, std::filesystem::path root, std::filesystem::path assets, AppSetup setup)
    : window_(window), root_(std::move(root)), assets_(std::move(assets)), setup_(std::move(setup)) {
    if (!setup_.session_factory) setup_.session_factory = make_graphics_session;
    if (!setup_.updates_factory) setup_.updates_factory = make_renderer_updates;
    if (setup_.backend.empty()) setup_.backend = LUMAREST_BACKEND_ORIGIN;
    if (setup_.platform.empty()) setup_.platform = running_platform();
    if (!setup_.credentials) setup_.credentials = std::make_shared<CredentialStore>(platform_credential_store());
    if (!setup_.ask_yes_no) setup_.ask_yes_no = ask_yes_no_dialog;
    if (!setup_.alert) setup_.alert = [](QWidget* widget) { QApplication::alert(widget, 0); };

    // The queue exists as a member; the single worker waits for actions.
    worker_ = std::make_unique<SingleWorker>();
    sink_ = std::make_shared<CallbackSink>();
    sink_->queue = &queue_;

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
    sink_->server = server;
    obs_ = std::make_unique<ObsAdapter>(root_, server_->url(), [server] { return has_roster(*server->state()); });

    // The camera and microphone automation; its worker also keeps the OBS connection alive.
    artwork_cache_ = std::make_unique<ArtworkCache>(
        root_, setup_.backend, [](const std::string&, const std::string&) {}, assets_ / ArtworkCache::FALLBACK);
    control_obs_ = std::make_unique<ControlObs>(*obs_);
    ControlSession::Options control;
    control.root = root_;
    control.adapter = control_obs_.get();
    control.notify = [sink = sink_](const json& status) { sink->put_control(status); };
    control.artwork_cache = artwork_cache_.get();
    control_ = ControlSession::create(control);
    sink_->control = control_;

    session_ = setup_.session_factory(
        root_, [sink = sink_](const json& state) { sink->publish(state); },
        [sink = sink_](const std::string& text) { sink->put(GameText{text}); });
    sink_->session = session_.get();
    session_->on_state([sink = sink_](const json& record, long long rtt_ms) { sink->offer(record, rtt_ms); });
    session_->on_revoke(
        [sink = sink_] { sink->manual("Доступ к игре отозван. Переподключите игру в кабинете клуба"); });

    // The design in use across store, server and OBS, and the automatic update of it.
    presentation_ = std::make_unique<RendererPresentation>(*store_, *server_, *obs_, [this] { return !busy_; });
    auto_update_ = std::make_unique<RendererAutoUpdate>(*presentation_);
    renderer_manual_action_.reset();
    updates_ = setup_.updates_factory(*store_, [sink = sink_](const RendererResult& result) { sink->put(result); });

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

    // The operator's actions on the main tab put the automatic design update off and hand the
    // automation back to the operator before they touch OBS or the pairing.
    hooks_.before_connect = [this] {
        auto_update_->cancel();
        as_operator([this] { control_->manual("Переподключение OBS. После проверки включите Авто отдельно"); });
    };
    hooks_.before_prepare = [this] { as_operator([this] { control_->manual("Подготовка плашек. Ручной режим"); }); };
    hooks_.before_re_pair = [this] {
        auto_update_->cancel();
        as_operator([this] { control_->manual("Новый код подключения. Ручной режим"); });
    };
    hooks_.scene_picked = [this](const std::string& reason) { as_operator([&] { control_->manual(reason); }); };

    wire_main_tab();
    wire_control_tab();
    wire_design_tab();

    // Once the operator looks at the window, a text alerted before may call again.
    QObject::connect(window_.data(), &MainWindow::activated, [this] { called_texts_.clear(); });

    drain_timer_.setSingleShot(true);
    drain_timer_.setInterval(DRAIN_PERIOD_MS);
    QObject::connect(&drain_timer_, &QTimer::timeout, [this] { drain(); });
    arm_drain();

    session_->start();
    updates_->start();
}

// After a regular shutdown closing() is already true and the parts are not stopped a second time.
App::~App() {
    drain_timer_.stop();
    // Not shut down by the operator (a failed start or a test): stop the threads all the same.
    if (!closing()) stop_components(false);
}

// Stops the parts in an order that lets none of them call one that is already gone. With withdraw
// set, as in a regular shutdown, the game session is also invalidated before it closes, and the
// window is hidden while the threads are still ending.
void App::stop_components(bool withdraw) {
    // Set first, so that a drain() in progress does not arm the timer again.
    closing_ = true;
    drain_timer_.stop();
    auto_update_->close();
    const bool updates_ended = updates_->close();
    control_->close();
    if (withdraw) {
        session_->invalidate();
        if (window_) window_->hide();
    }
    session_->close();
    // False means that the action did not end in time and is still running; what it uses must then
    // neither be closed nor destroyed.
    const bool action_ended = worker_->shutdown();
    // From here on a late action's "done" or "error" goes nowhere, so its completion does not run.
    sink_->empty();
    if (action_ended) obs_->close();
    server_->close();
    if (!action_ended) {
        // The action still holds the OBS client's lock, and the client reaches the server: both
        // are left to the end of the process instead of being destroyed under it, like the design
        // presentation that an action may be running.
        (void)presentation_.release();
        (void)obs_.release();
        (void)server_.release();
    }
    // A check that missed its join may still be installing into the store.
    if (!updates_ended) (void)store_.release();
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
    // An unreadable password must not stop the start: the field stays empty, and only on Windows
    // is the operator told to enter it again.
    try {
        main_->password().set(obs_password_store::read_saved_password(*setup_.credentials));
    } catch (...) {
        main_->password().set("");
        if (is_windows()) main_->obs_text().set(PASSWORD_UNREADABLE_TEXT);
    }
    // The available actions are worked out again whenever the scene is written; the direct call
    // sets them for the start.
    QObject::connect(&main_->scene(), &TextValue::written, [this] { refresh_main_actions(); });
    refresh_main_actions();
}

void App::submit(Action action, Completion completion, bool show_obs_status) {
    if (busy_) return;
    busy_ = true;
    refresh_main_actions();
    if (show_obs_status) main_->obs_text().set(CHECKING_OBS_TEXT);
    worker_->post([sink = sink_, action = std::move(action), completion = std::move(completion)] {
        try {
            Result result = action();
            sink->put(ActionDone{completion, std::move(result)});
        } catch (...) {
            sink->put(ActionFailed{action_error_text(std::current_exception())});
        }
    });
}

void App::drain() {
    while (auto message = queue_.take()) {
        std::visit(Overloaded{
                       [this](const GameText& game) { show_game_text(game.text); },
                       [this](const ControlStatus& status) {
                           control_panel_->render(status.record);
                           call_operator({.source = StatusRecord::Source::control,
                                          .value = status.record,
                                          .cause = status.cause,
                                          .auto_shown = auto_shown_,
                                          .cards_shown = cards_shown_});
                           if (status.record.contains("text") && status.record.contains("auto"))
                               auto_shown_ = status.record["auto"] == true;
                           refresh_main_actions();
                       },
                       [this](const ActionDone& done) {
                           busy_ = false;
                           if (done.completion) done.completion(done.result);
                           refresh_main_actions();
                       },
                       [this](const ActionFailed& failed) {
                           busy_ = false;
                           refresh_main_actions();
                           show_action_error(failed.text);
                       },
                       [this](const RendererResult& result) { show_renderer_result(result); },
                   },
                   *message);
    }
    if (closing()) return;
    schedule_renderer_updates();
    arm_drain();
}

void App::show_game_text(const std::string& text) {
    // The wording depends on the state served right now, so the same session text can read
    // differently with and without a line-up on screen.
    main_->render_connection(connection_copy(text, has_roster(*server_->state())));
}

void App::as_operator(const std::function<void()>& step) {
    sink_->operator_acting = true;
    try {
        step();
    } catch (...) {
        sink_->operator_acting = false;
        throw;
    }
    sink_->operator_acting = false;
}

void App::call_operator(const StatusRecord& record) {
    const auto text = operator_call(record);
    if (!text || !window_ || window_->in_view()) return;
    if (called_texts_.insert(*text).second) setup_.alert(window_);
}

void App::show_action_error(const std::string& text) {
    // An "error" message does not say which action failed, so the text is shown in both places.
    main_->obs_text().set(text);
    show_renderer_error(text);
}

// The threads are stopped before the window is deleted, and the event loop is told to end last.
// The pointer is tested because the window may already be gone.
void App::shutdown() {
    stop_components(true);
    if (window_) delete window_.data();
    QCoreApplication::quit();
}

}  // namespace lumarest
