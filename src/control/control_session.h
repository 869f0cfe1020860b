#pragma once
// The single owner of the camera and microphone automation. Game cues come in through `offer` (the
// game link's thread), operator commands through `command` (the window thread); one worker thread,
// "Ravelto OBS controls", carries the commands out one at a time, keeps the OBS connection alive and,
// in automatic mode, drives OBS to the phase of the latest cue. The work is a ControlWorker's; its
// files are the ControlFiles of the storage root, and `state` reads its mode in one snapshot.
//
// Manual priority: the session starts in manual mode, only the "auto" command starts automatic mode,
// and every manual command or failure that cannot be waited out ends it, leaving OBS as it is.
//
// Everything the operator should see is posted through `notify` as a status record, a JSON object
// with exactly one of these member sets: {text, auto}, {gameText}, {text, cameras, microphones, auto}.
//
// The thread's body holds the worker by shared ownership, so a worker that misses its join at
// `close` ends on its own without dangling.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "control/control_files.h"
#include "control/control_state.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace lumarest {

class ArtworkCache;
class ControlObs;
class ControlWorker;
class WorkerThread;

// Ends the current piece of the worker's work without a status record.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

inline constexpr const char* MANUAL_TEXT = "Ручной режим";
inline constexpr const char* CLOSED_TEXT = "Автоматика остановлена; текущие настройки OBS сохранены";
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
    static constexpr double PASS_SECONDS = 0.5;   // longest wait of the worker between two ticks
    static constexpr double CLOSE_SECONDS = 6.0;  // bound of the join at `close`

    using Notify = std::function<void(const json& status)>;

    struct Options {
        std::filesystem::path root;  // the storage root
        ControlObs* adapter = nullptr;
        Notify notify;  // any thread; must only enqueue
        MonotonicClock clock = system_monotonic_clock();
        ArtworkCache* artwork_cache = nullptr;
        // Longest wait for a command between two ticks; only tests change it.
        double pass_seconds = PASS_SECONDS;
        // Whether a changed (game, kind, mode) in automatic mode wakes the worker at once; off only
        // to measure what the wake gains.
        bool early_wake = true;
    };

    // Loads both files, posting the damaged-file status if one could not be read, then starts the
    // worker. `adapter` (and the cache) must outlive the session's worker.
    static std::shared_ptr<ControlSession> create(const Options& options);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // `state` is a game state record or null, `request_started` the monotonic time at which its poll
    // began. The game link's thread.
    void offer(const json& state, long long rtt_ms = 0, std::optional<double> request_started = std::nullopt);
    // Ends automatic mode and cancels work in flight; OBS stays as it is. Any thread.
    void manual(const std::string& reason = MANUAL_TEXT);
    // Queues an operator action (window thread): "prepare", "discover", "auto", "night",
    // "day", "mute" or "manual". "day", "night" and "mute" are refused in automatic mode; every other
    // action ends automatic mode first.
    void command(const std::string& action, const json& data = json::object());
    // The mode, the latest cue and the records in one snapshot. Any thread.
    ControlState state() const;
    // Manual mode with the closing text, stops the worker and the artwork cache, and waits for the
    // worker at most CLOSE_SECONDS. Window thread.
    void close();

private:
    ControlSession(std::shared_ptr<ControlWorker> worker, std::unique_ptr<WorkerThread> thread);

    const std::shared_ptr<ControlWorker> worker_;
    const std::unique_ptr<WorkerThread> thread_;
};

}  // namespace lumarest
