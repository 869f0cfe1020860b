#pragma once
// The single owner of the camera and microphone automation. Game cues come in through `offer` (the
// game link's thread), operator commands through `command` (the window thread); one worker thread,
// "Ravelto OBS controls", carries the commands out one at a time, keeps the OBS connection alive and,
// in automatic mode, drives OBS to the phase of the latest cue. It talks to OBS only through its
// ControlObs and only from that worker. Two files in the storage root: the settings (the last
// prepared selection) and the journal (the day to return to and what OBS last confirmed).
//
// Manual priority: the session starts in manual mode, only the "auto" command starts automatic mode,
// and every manual command or failure that cannot be waited out ends it, leaving OBS as it is.
//
// Everything the operator should see is posted through `notify` as a status record, a JSON object
// with exactly one of these member sets: {text, auto}, {gameText}, {text, cameras, microphones, auto}.
//
// Locking: `lock_` guards the mode, the latest cue, the epoch and the other fields that `offer`,
// `manual` and `command` touch; it is never held across an OBS request. The journal, the settings
// and every OBS request belong to the worker. The worker's body holds the session by shared
// ownership, so a worker that misses its join at `close` ends on its own without dangling.

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "rules/control_rules.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace lumarest {

class ArtworkCache;
class ControlObs;
class RestorationAdapter;
class WorkerThread;

// Ends the current piece of the worker's work without a status record.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline constexpr const char* MANUAL_TEXT = "Ручной режим";
inline constexpr const char* CLOSED_TEXT = "Автоматика остановлена; текущие настройки OBS сохранены";
inline constexpr const char* DAMAGED_TEXT =
    "Файл управления повреждён. Плашки работают, управление отключено; файл сохранён";
inline constexpr const char* DAMAGED_COMMAND_TEXT =
    "Файл управления повреждён и сохранён. Пользуйтесь OBS вручную; плашки доступны";
inline constexpr const char* NOT_PREPARED_TEXT = "Сначала выберите камеру и микрофон и подготовьте управление";

// Status lines of the session that the coordinator tells apart (whether one needs the operator).
namespace control_status {
inline constexpr const char* REFUSED_IN_AUTO = "Для ручного управления нажмите «Ручной»";
inline constexpr const char* WAITING = "Ожидаем связь с игрой. Авто продолжит само; звук и камера сохранены";
inline constexpr const char* OBS_LOST_AUTO = "Нет связи с OBS. Авто продолжит само после проверки источников";
inline constexpr const char* OBS_LOST_MANUAL = "Нет связи с OBS. Ручной режим сохранён";
inline constexpr const char* UNEXPECTED = "Не удалось проверить OBS. Ручной режим; текущие настройки сохранены";
inline constexpr const char* RESUMED = "Связь восстановлена. Авто продолжает управление";
inline constexpr const char* MUTED_BY_PHASE = "Микрофон выключен по фазе игры";
inline constexpr const char* UNMUTED_BY_PHASE = "Микрофон включён по фазе игры";
inline constexpr const char* AUTO_ON = "Авто включено: следуем дню и ночи игры";  // followed by the artwork notice
inline constexpr const char* GAME_FRESH = "Свежие данные игры получены";
inline constexpr const char* GAME_STALE = "Данные судьи устарели; ручное управление доступно";
inline constexpr const char* GAME_MISSING = "Нет свежих данных судьи; ручное управление доступно";
}  // namespace control_status

class ControlSession {
public:
    static constexpr double PASS_SECONDS = 0.5;        // longest wait of the worker between two ticks
    static constexpr double CLOSE_SECONDS = 6.0;       // bound of the join at `close`
    static constexpr double RETRY_SECONDS = 2.0;       // a blocked reconciliation waits this long
    static constexpr double MIC_PERIOD_SECONDS = 2.0;  // the microphone's rewrite grid in automatic mode
    static constexpr const char* JOURNAL_FILE = "control-journal.json";
    static constexpr const char* CONFIG_FILE = "control-config.json";

    using Notify = std::function<void(const json& status)>;

    struct Options {
        std::filesystem::path root;  // the storage root
        ControlObs* adapter = nullptr;
        Notify notify;  // any thread; must only enqueue
        MonotonicClock clock = system_monotonic_clock();
        bool start = true;
        ArtworkCache* artwork_cache = nullptr;
        // Longest wait for a command between two ticks; only tests change it.
        double pass_seconds = PASS_SECONDS;
        // Whether a changed (game, kind, mode) in automatic mode wakes the worker at once; off only
        // to measure what the wake gains.
        bool early_wake = true;
    };

    // Loads both files, starts the worker when asked, then posts the damaged-file status if a file
    // could not be read. `adapter` (and the cache) must outlive the session's worker.
    static std::shared_ptr<ControlSession> create(Options options);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // The record of `path`, or none when it is absent; an unreadable or invalid file (not UTF-8
    // JSON, not an object, a schema other than 1) sets the damaged-storage state and gives none.
    std::optional<json> load(const std::filesystem::path& path);
    // Writes ", "/": " JSON, non-ASCII as it is, through "<name>.tmp" and a rename, forced to the
    // disk; a text that this session last wrote to the same file is not written again.
    void save(const std::filesystem::path& path, const json& record);

    // Ends automatic mode and cancels work in flight; OBS stays as it is. Any thread.
    void manual(const std::string& reason = MANUAL_TEXT);
    // Automatic mode waits for fresh game data. Any thread.
    void pause_for_connection();
    // The OBS connection is lost. Worker.
    void pause_for_obs();
    // Queues an operator action (window thread): "prepare", "discover", "auto", "night",
    // "day", "mute" or "manual". "day", "night" and "mute" are refused in automatic mode; every other
    // action ends automatic mode first.
    void command(const std::string& action, const json& data = json::object());
    // Fails with Cancelled when stopped, when `epoch` is no longer current, or when automatic mode
    // has no available cue (which pauses it). Worker.
    void check(long long epoch);
    // Fails unless the session's adapter is prepared.
    void prepared();

    // The worker's loop until stopped; one pass waits for a command (at most `pass_seconds`),
    // carries it out, then ticks. `pass` is one such pass with its own wait, for tests.
    void run();
    void pass(double wait_seconds);
    // Turns a failure of the worker into the status that its kind calls for.
    void handle_error(std::exception_ptr failure);
    // Manual mode with the closing text, stops the worker and the artwork cache, and waits for the
    // worker at most CLOSE_SECONDS. Window thread.
    void close();

    // The cue cycle. `offer` runs on the game link's thread: `state` is a game state record or
    // null, `request_started` the monotonic time at which its poll began.
    void offer(const json& state, long long rtt_ms = 0, std::optional<double> request_started = std::nullopt);
    void tick();
    void recover_write();
    void sync_artwork(bool explicit_request = false);
    bool has_artwork() const;
    void reconcile();
    // Writes the target's managed properties in the order that covers the camera first and
    // uncovers it last, each read back and recorded in the journal; true when none was skipped.
    bool apply(const json& target, long long epoch, bool restoring = false, bool force_mic = false,
               std::optional<json> observed = std::nullopt);
    bool apply(const json& target, long long epoch, bool restoring, bool force_mic, std::optional<json> observed,
               RestorationAdapter& adapter);

    // The operator commands, on the worker.
    void execute(long long epoch, const std::string& action, const json& data);
    void prepare(const json& data);
    // The day state to return to, refreshed by what the operator changed since the last record.
    json baseline();

    // Read by the control panel and tests.
    std::optional<Cue> latest() const;
    json config() const;
    std::optional<json> journal() const;
    bool storage_error() const;
    bool automatic() const;
    bool waiting() const;
    bool obs_waiting() const;
    long long epoch() const;
    std::string mode() const;
    using Desired = std::tuple<std::string, std::string, std::string>;  // (game, kind, mode)
    std::optional<Desired> applied() const;
    std::optional<std::pair<std::string, bool>> pending_write() const;
    std::optional<std::string> blocked() const;
    std::size_t pending_commands() const;
    double retry_at() const;
    double next_mic_set() const;
    const std::optional<std::string>& artwork_hash() const { return artwork_hash_; }

private:
    struct Command {
        long long epoch;
        std::string action;
        json data;
    };

    explicit ControlSession(Options options);
    double now() const { return clock_(); }
    void post(const json& status) const;
    void post_status(const std::string& text, bool automatic) const;
    json& journal_or_fail();
    void save_journal();
    std::function<void()> checker(long long epoch);
    Desired desired_of(const Cue& cue) const;  // under the lock
    template <typename Adapter>
    bool apply_with(Adapter& adapter, const json& target, long long epoch, bool restoring, bool force_mic,
                    std::optional<json> observed);
    std::optional<Command> next_command(double wait_seconds);

    // The commands.
    void discover(const json& data);
    void start_auto(long long epoch, const json& data);
    void night(long long epoch, const json& data);
    void day(long long epoch);
    void mute(long long epoch, const json& data);

    ControlObs& adapter_;
    const Notify notify_;
    ArtworkCache* const artwork_cache_;
    const MonotonicClock clock_;
    const double pass_seconds_;
    const bool early_wake_;
    const std::filesystem::path path_;
    const std::filesystem::path config_path_;
    std::unique_ptr<WorkerThread> thread_;

    // The worker's own.
    std::optional<std::string> artwork_hash_;
    std::optional<json> journal_;
    json config_ = json::object();
    // The text each control file got from this session's last write. Empty at start, so the first
    // save after a restart writes whatever is on disk afresh, durably.
    std::map<std::filesystem::path, std::string> written_;

    mutable std::recursive_mutex lock_;
    bool storage_error_ = false;  // set during construction only
    std::optional<std::string> artwork_url_;
    std::deque<Command> commands_;
    std::optional<Cue> latest_;
    double contact_ = 0.0;
    bool auto_ = false;
    long long epoch_ = 0;
    std::optional<bool> last_fresh_;
    bool waiting_ = false;
    bool obs_waiting_ = false;
    std::optional<std::pair<std::string, bool>> pending_write_;
    std::string mode_ = "game";
    std::optional<Desired> applied_;
    double next_mic_set_;
    std::optional<std::string> blocked_;
    double retry_at_ = 0.0;
    double minimum_request_started_;
};

}  // namespace lumarest
