#pragma once
// The coordinator: owns the operator window, builds every component, and is the only code that
// touches widgets. Background threads reach it only through its queue, which a drain on the window
// thread empties every 100 ms. Operator actions run one at a time on the single worker.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <QPointer>
#include <QTimer>

#include "app/coordinator_queue.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/operator_call.h"
#include "app/single_worker.h"
#include "core/json_text.h"

namespace lumarest {

class ArtworkCache;
class ControlObs;
class ControlPanel;
class ControlSession;
class CredentialStore;
class GameLink;
class MainPanel;
class ObsAdapter;
class PublicServer;
class RendererAutoUpdate;
class RendererPanel;
class RendererPresentation;
class RendererStore;
class RendererUpdateWorker;

inline constexpr int DRAIN_PERIOD_MS = 100;
inline constexpr const char* OBS_UNAVAILABLE_TEXT = "OBS недоступен. Проверьте порт и пароль и подключитесь заново";
inline constexpr const char* CHECKING_OBS_TEXT = "Проверяем OBS…";
inline constexpr const char* MAIN_TAB_TITLE = "Эфир и плашки";

// Makes the graphics session from the storage root, the publish callback and the status callback.
using SessionFactory =
    std::function<std::unique_ptr<GameLink>(const std::filesystem::path& root, std::function<void(const json&)> publish,
                                            std::function<void(const std::string&)> status)>;

// Makes the design update worker from the design store and its notify callback.
using UpdatesFactory = std::function<std::unique_ptr<RendererUpdateWorker>(
    RendererStore& store, std::function<void(const RendererResult&)> notify)>;

// What differs between the operator's program and a test of it.
struct AppSetup {
    SessionFactory session_factory;                      // default: the graphics session of the backend
    std::string backend;                                 // default: the club backend; the club's pictures come from it
    UpdatesFactory updates_factory;                      // default: the design update worker of the site
    std::string platform;                                // default: the running platform
    std::shared_ptr<const CredentialStore> credentials;  // default: this computer's store
    AskYesNo ask_yes_no;                                 // default: a modal question box
    // Asks for the operator's attention until the window is activated (the taskbar button flashes,
    // the urgency hint is set, the dock icon bounces). Default: QApplication::alert.
    std::function<void(QWidget* window)> alert;
};

// Points where the automation and the design updates join the operator's actions; each runs on
// the window thread.
struct AppHooks {
    std::function<void()> before_connect;
    std::function<void()> before_prepare;
    std::function<void()> before_re_pair;
    std::function<void(const std::string& reason)> scene_picked;
};

class App {
public:
    using Result = ActionResult;
    using Action = std::function<Result()>;
    using Completion = ActionCompletion;

    // Builds every component and the tabs, arms the drain and starts the graphics session.
    // Failures propagate to start-up, which shows them.
    App(MainWindow* window, std::filesystem::path root, std::filesystem::path assets, AppSetup setup = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Window thread only. Dropped (not queued) while another action is running.
    void submit(Action action, Completion completion, bool show_obs_status = true);
    // Handles every queued message, oldest first, then re-arms itself unless closing.
    void drain();
    // Stops everything in order and destroys the window, which ends the event loop.
    void shutdown();

    // The operator's actions behind the main tab's buttons.
    void connect();
    void prepare();
    void visibility(bool enabled);
    void repair();
    void quit();
    // Recomputes the main tab's OBS status and enabled actions.
    void refresh_main_actions();
    // The design tab's apply and rollback: waits for the next idle drain, ahead of any automatic plan.
    void request_renderer_action(Action action);
    // Starts a waiting manual design action, or else the automatic plan, unless busy or closing.
    void schedule_renderer_updates();

    // What background callbacks post to; safe from any thread.
    CoordinatorQueue& queue() { return queue_; }
    AppHooks& hooks() { return hooks_; }

    bool busy() const { return busy_; }
    bool closing() const { return closing_.load(); }
    bool drain_armed() const { return drain_timer_.isActive(); }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& assets() const { return assets_; }
    const std::optional<std::string>& prepared_scene() const { return prepared_scene_; }

    RendererStore& store() { return *store_; }
    PublicServer& server() { return *server_; }
    ObsAdapter& obs() { return *obs_; }
    GameLink& session() { return *session_; }
    MainPanel& main_panel() { return *main_; }
    ControlSession& control() { return *control_; }
    ControlPanel& control_panel() { return *control_panel_; }
    RendererPresentation& presentation() { return *presentation_; }
    RendererAutoUpdate& auto_update() { return *auto_update_; }
    RendererPanel& renderer_panel() { return *renderer_panel_; }

private:
    bool is_windows() const;
    void arm_drain();
    void wire_main_tab();
    void wire_control_tab();
    void wire_design_tab();
    void show_renderer_result(const RendererResult& result);
    // A design state record that an action on the worker returned.
    void show_renderer_state(const Result& state);
    void show_renderer_error(const std::string& text);
    void show_game_text(const std::string& text);
    void show_action_error(const std::string& text);
    // Runs one of the operator's own steps: what the control session posts meanwhile is theirs.
    void as_operator(const std::function<void()>& step);
    // Alerts once for each distinct text that needs the operator while the window is not active.
    void call_operator(const StatusRecord& record);

    // Stops every component in order: the operator's quit (`withdraw`: the overlay goes stale and
    // the window hides first) and the destructor of an App that was never shut down.
    void stop_components(bool withdraw);

    // What background threads reach of the coordinator. Emptied once their threads have stopped,
    // so one that missed its join calls into nothing that is gone.
    struct CallbackSink {
        std::mutex mutex;
        PublicServer* server = nullptr;
        CoordinatorQueue* queue = nullptr;
        std::shared_ptr<ControlSession> control;
        GameLink* session = nullptr;  // for the start of the poll behind a game state
        // Records posted on the window thread inside an operator's step are theirs.
        const std::thread::id window_thread = std::this_thread::get_id();
        bool operator_acting = false;  // window thread only
        void publish(const json& state);
        void put(CoordinatorMessage message);
        void put_control(const json& status);
        void offer(const json& state, long long rtt_ms);
        void manual(const std::string& reason);
        void empty();
    };

    QPointer<MainWindow> window_;
    std::filesystem::path root_;
    std::filesystem::path assets_;
    AppSetup setup_;
    AppHooks hooks_;
    CoordinatorQueue queue_;
    std::unique_ptr<SingleWorker> worker_;
    QTimer drain_timer_;

    std::unique_ptr<RendererStore> store_;
    std::unique_ptr<PublicServer> server_;
    std::unique_ptr<ObsAdapter> obs_;
    std::unique_ptr<ArtworkCache> artwork_cache_;
    std::unique_ptr<ControlObs> control_obs_;
    std::shared_ptr<ControlSession> control_;
    std::shared_ptr<CallbackSink> sink_;
    std::unique_ptr<GameLink> session_;
    std::unique_ptr<MainPanel> main_;
    std::unique_ptr<ControlPanel> control_panel_;
    std::unique_ptr<RendererPresentation> presentation_;
    std::unique_ptr<RendererAutoUpdate> auto_update_;
    std::unique_ptr<RendererUpdateWorker> updates_;
    std::unique_ptr<RendererPanel> renderer_panel_;
    std::optional<Action> renderer_manual_action_;

    bool busy_ = false;
    std::atomic<bool> closing_ = false;
    std::optional<std::string> prepared_scene_;
    bool auto_shown_ = false;             // the camera tab shows automatic mode
    bool cards_shown_ = false;            // OBS last confirmed the cards visible
    std::set<std::string> called_texts_;  // alerted since the window was last activated
};

// The message an operator sees for an action's failure: the error's own text for value and
// run-time errors, the OBS text for every other kind.
std::string action_error_text(const std::exception_ptr& error);

// The graphics session of the club backend.
std::unique_ptr<GameLink> make_graphics_session(const std::filesystem::path& root,
                                                std::function<void(const json&)> publish,
                                                std::function<void(const std::string&)> status);

// The design update worker of the club site.
std::unique_ptr<RendererUpdateWorker> make_renderer_updates(RendererStore& store,
                                                            std::function<void(const RendererResult&)> notify);

}  // namespace lumarest
