/*
 * Changes the control mode under lock_ and carries the operator's commands to the worker's passes.
 * Calls from other threads set the mode or queue a command; pass then takes at most one command,
 * executes it and ticks, and hands failures of either step to handle_error. The epoch ties the two
 * sides together: manual and both pauses raise it, and check throws Cancelled in work that began
 * under an older value. Cancelled is therefore the normal end of outdated work and is swallowed
 * without a status.
 */
#include "control/control_worker.h"

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "core/errors.h"

namespace lumarest {

namespace {

constexpr std::string_view MANUAL_WORDS = "Режим Ручной";
constexpr std::string_view AUTO_WAITS_WORDS = "Авто ожидает проверки источников";

std::string reworded_for_auto(std::string text) {
    // The search resumes behind the inserted words, so replaced text is not scanned again and the
    // loop ends; a message without the manual wording comes back unchanged.
    for (auto at = text.find(MANUAL_WORDS); at != std::string::npos;
         at = text.find(MANUAL_WORDS, at + AUTO_WAITS_WORDS.size()))
        text.replace(at, MANUAL_WORDS.size(), AUTO_WAITS_WORDS);
    return text;
}

}  // namespace

// journal_ and config_ are loaded through files_, and members initialise in declaration order, so
// files_ must stay declared ahead of them. The damage flag is read in the body, after both loads
// have run. options.adapter is dereferenced here and must not be null.
ControlWorker::ControlWorker(const ControlSession::Options& options, std::shared_ptr<WorkerThread::Events> events)
    : adapter_(*options.adapter),
      notify_(options.notify),
      artwork_cache_(options.artwork_cache),
      clock_(options.clock ? options.clock : system_monotonic_clock()),
      early_wake_(options.early_wake),
      events_(std::move(events)),
      files_(options.root),
      journal_(files_.load_journal()),
      config_(files_.load_config()) {
    if (files_.damaged()) post_status(DAMAGED_TEXT, false);
}

void ControlWorker::post(const json& status) const {
    if (notify_) notify_(status);
}

void ControlWorker::post_status(const std::string& text, bool automatic) const {
    post(json{{"text", text}, {"auto", automatic}});
}

json& ControlWorker::journal_or_fail() {
    // A prepared adapter without a journal: the preparation's first snapshot failed.
    if (!journal_) throw Error("control_journal_missing");
    return *journal_;
}

void ControlWorker::save_journal() {
    files_.save_journal(journal_or_fail());
}

void ControlWorker::manual(const std::string& reason) {
    {
        std::lock_guard hold(lock_);
        // Raised even when the mode is already manual, because a command running in manual mode
        // has to be cancelled too.
        ++epoch_;
        auto_ = false;
        waiting_ = false;
        // Only automatic mode settles a lost write, so a leftover entry would otherwise be picked
        // up by recover_write after a later start.
        pending_write_.reset();
    }
    post_status(reason, false);
}

void ControlWorker::pause_for_connection() {
    {
        std::lock_guard hold(lock_);
        // A repeated call while already waiting changes nothing, so a stale cue seen on pass after
        // pass raises the epoch and posts the status once.
        if (!auto_ || waiting_) return;
        waiting_ = true;
        ++epoch_;
    }
    post_status(control_status::WAITING, true);
}

void ControlWorker::pause_for_obs() {
    bool automatic;
    {
        std::lock_guard hold(lock_);
        if (obs_waiting_) return;
        obs_waiting_ = true;
        ++epoch_;
        // Copied under the lock, so the status posted after it matches the mode in which the loss
        // was noted.
        automatic = auto_;
    }
    post_status(automatic ? control_status::OBS_LOST_AUTO : control_status::OBS_LOST_MANUAL, automatic);
}

void ControlWorker::command(const std::string& action, const json& data) {
    {
        std::lock_guard hold(lock_);
        // Refused before manual() is reached, so automatic mode and its epoch carry on
        // undisturbed. Other actions fall through and end automatic mode.
        if (auto_ && (action == "day" || action == "night" || action == "mute")) {
            post_status(control_status::REFUSED_IN_AUTO, true);
            return;
        }
    }
    // Must come before the queueing: the raised epoch cancels the work in flight, and the command
    // is stamped with the epoch after that. Stamped earlier, it would cancel itself.
    manual();
    {
        std::lock_guard hold(lock_);
        commands_.push_back(Command{epoch_, action, data});
    }
    events_->wake->set();
}

// Work started at epoch 7 passes while epoch_ is 7 and throws once anything raises it to 8. The
// call to pause_for_connection takes lock_ a second time, which works because the mutex is
// recursive.
void ControlWorker::check(long long epoch) {
    std::lock_guard hold(lock_);
    if (stopped() || epoch != epoch_) throw Cancelled();
    if (auto_ && (!cue_available(latest_, contact_, now()) || cue_kind(*latest_) == "unavailable")) {
        pause_for_connection();
        throw Cancelled();
    }
}

std::function<void()> ControlWorker::checker(long long epoch) {
    return [this, epoch] { check(epoch); };
}

void ControlWorker::prepared() {
    if (!adapter_.binding()) throw RuntimeError(NOT_PREPARED_TEXT);
}

std::optional<ControlWorker::Command> ControlWorker::next_command(double wait_seconds) {
    std::unique_lock hold(lock_);
    if (commands_.empty()) {
        // A command, an early wake or stop sets the wake event; the queue is looked at after the
        // clear, so nothing set meanwhile is lost.
        hold.unlock();
        events_->wake->wait(WorkerThread::Seconds(wait_seconds));
        events_->wake->clear();
        hold.lock();
    }
    // Still empty after a timeout or an early wake: the pass then goes straight to its tick.
    if (commands_.empty()) return std::nullopt;
    Command next = std::move(commands_.front());
    commands_.pop_front();
    return next;
}

// A command that fails or is cancelled does not cost the pass its tick, since each step has its
// own handler.
void ControlWorker::pass(double wait_seconds) {
    if (auto next = next_command(wait_seconds)) {
        try {
            execute(next->epoch, next->action, next->data);
        } catch (const Cancelled&) {
        } catch (...) {
            handle_error(std::current_exception());
        }
    }
    // close may have come while the command ran; OBS is then left alone.
    if (stopped()) return;
    try {
        tick();
    } catch (const Cancelled&) {
    } catch (...) {
        handle_error(std::current_exception());
    }
}

void ControlWorker::run(double pass_seconds) {
    while (!stopped()) pass(pass_seconds);
}

void ControlWorker::handle_error(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const Cancelled&) {
    } catch (const ObsUnavailable&) {
        pause_for_obs();
    } catch (const RuntimeError& error) {
        std::string text;
        {
            std::lock_guard hold(lock_);
            if (auto_) {
                text = reworded_for_auto(error.what());
                // Moved forward on each failure, even a repeated one whose status is suppressed
                // below, so a lasting fault is retried every two seconds but announced once.
                retry_at_ = now() + RETRY_SECONDS;
                if (blocked_ == text) return;
                blocked_ = text;
            }
        }
        // Text is filled only in automatic mode, which stays on and retries; in manual mode the
        // message goes out through manual.
        if (text.empty())
            manual(error.what());
        else
            post_status(text, true);
    } catch (const ValueError& error) {
        manual(error.what());
    } catch (...) {
        manual(control_status::UNEXPECTED);
    }
}

void ControlWorker::close() {
    // Cancels the work in flight by epoch before the stop event is set, so a running command ends
    // at its next check.
    manual(CLOSED_TEXT);
    events_->stop.set();
    if (artwork_cache_) artwork_cache_->close();
}

ControlState ControlWorker::state() const {
    std::lock_guard hold(lock_);
    return ControlState{.latest = latest_,
                        .automatic = auto_,
                        .waiting = waiting_,
                        .obs_waiting = obs_waiting_,
                        .epoch = epoch_,
                        .mode = mode_,
                        .applied = applied_,
                        .pending_write = pending_write_,
                        .blocked = blocked_,
                        .retry_at = retry_at_,
                        .next_mic_set = next_mic_set_,
                        .pending_commands = commands_.size(),
                        .storage_error = files_.damaged(),
                        .config = config_,
                        .journal = journal_};
}

}  // namespace lumarest
