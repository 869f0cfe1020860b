#pragma once
// The work of the control session without its thread: the mode and epoch state machine, the command
// queue, the cue cycle, the operator commands and the error policy. ControlSession runs its passes
// on the session's worker thread; tests construct one and run the passes themselves. It talks to OBS
// only through its ControlObs and only from the passes.
//
// Locking: `lock_` guards the mode, the latest cue, the epoch, the command queue, the two records
// and the other fields that `offer`, `manual`, `command` and `state` touch from other threads; it is
// never held across an OBS request or a file write. The files, the artwork hash and every OBS
// request belong to the passes.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/control_files.h"
#include "control/control_session.h"
#include "control/control_state.h"
#include "core/worker_thread.h"

namespace lumarest {

class ArtworkCache;
class ControlObs;
class RestorationAdapter;

class ControlWorker {
public:
    using Desired = ControlState::Desired;
    static constexpr double RETRY_SECONDS = 2.0;       // a blocked reconciliation waits this long
    static constexpr double MIC_PERIOD_SECONDS = 2.0;  // the microphone's rewrite grid in automatic mode

    // Loads both files, then posts the damaged-file status if a file could not be read. `stop` ends
    // the work in flight and `wake` ends a pass's wait for a command; the session passes its
    // thread's events. The session alone uses `options.pass_seconds`.
    explicit ControlWorker(const ControlSession::Options& options,
                           std::shared_ptr<WorkerThread::Events> events = std::make_shared<WorkerThread::Events>());
    ControlWorker(const ControlWorker&) = delete;
    ControlWorker& operator=(const ControlWorker&) = delete;

    // As ControlSession's; `close` is its close without the join.
    void offer(const json& state, long long rtt_ms = 0, std::optional<double> request_started = std::nullopt);
    void manual(const std::string& reason = MANUAL_TEXT);
    void command(const std::string& action, const json& data = json::object());
    ControlState state() const;
    void close();

    // The passes until stopped. One pass waits for a command (at most `wait_seconds`), carries it
    // out, then ticks: keeps the OBS connection, settles a write lost with it, syncs the artwork
    // and, in automatic mode, drives OBS to the phase of the latest cue.
    void run(double pass_seconds);
    void pass(double wait_seconds);
    // Parts of a pass that tests reach alone: the status of a failure by its kind, the settling of
    // a write lost with the connection, and the verified picture the artwork layer shows.
    void handle_error(std::exception_ptr failure);
    void recover_write();
    const std::optional<std::string>& artwork_hash() const { return artwork_hash_; }

private:
    struct Command {
        long long epoch;
        std::string action;
        json data;
    };

    double now() const { return clock_(); }
    bool stopped() const { return events_->stop.is_set(); }
    void post(const json& status) const;
    void post_status(const std::string& text, bool automatic) const;
    std::optional<Command> next_command(double wait_seconds);

    // Automatic mode waits for fresh game data. Any thread.
    void pause_for_connection();
    // The OBS connection is lost.
    void pause_for_obs();
    // Fails with Cancelled when stopped, when `epoch` is no longer current, or when automatic mode
    // has no available cue (which pauses it).
    void check(long long epoch);
    std::function<void()> checker(long long epoch);
    // Fails unless the adapter is prepared.
    void prepared();
    json& journal_or_fail();
    void save_journal();

    // The cue cycle.
    void tick();
    void sync_artwork(bool explicit_request = false);
    bool has_artwork() const;
    void reconcile();
    Desired desired_of(const Cue& cue) const;  // under the lock
    // Writes the target's managed properties in the order that covers the camera first and
    // uncovers it last, each read back and recorded in the journal; true when none was skipped.
    bool apply(const json& target, long long epoch, bool restoring = false, bool force_mic = false,
               std::optional<json> observed = std::nullopt);
    bool apply(const json& target, long long epoch, bool restoring, bool force_mic, std::optional<json> observed,
               RestorationAdapter& adapter);
    template <typename Adapter>
    bool apply_with(Adapter& adapter, const json& target, long long epoch, bool restoring, bool force_mic,
                    std::optional<json> observed);

    // The operator commands.
    void execute(long long epoch, const std::string& action, const json& data);
    void discover(const json& data);
    void prepare(const json& data);
    void start_auto(long long epoch, const json& data);
    void night(long long epoch, const json& data);
    // The day state to return to, refreshed by what the operator changed since the last record.
    json baseline();
    void day(long long epoch);
    void mute(long long epoch, const json& data);

    ControlObs& adapter_;
    const ControlSession::Notify notify_;
    ArtworkCache* const artwork_cache_;
    const MonotonicClock clock_;
    const bool early_wake_;
    const std::shared_ptr<WorkerThread::Events> events_;

    // The passes' own.
    ControlFiles files_;
    std::optional<std::string> artwork_hash_;

    mutable std::recursive_mutex lock_;
    std::optional<json> journal_;  // changed by the passes only
    json config_;                  // changed by the passes only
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
    double next_mic_set_ = ControlState::NEVER;
    std::optional<std::string> blocked_;
    double retry_at_ = 0.0;
    double minimum_request_started_ = ControlState::NEVER;
};

}  // namespace lumarest
