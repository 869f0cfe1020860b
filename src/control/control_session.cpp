#include "control/control_session.h"

#include <limits>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker_thread.h"

namespace lumarest {

namespace {

constexpr const char* THREAD_NAME = "Ravelto OBS controls";
constexpr std::string_view MANUAL_WORDS = "Режим Ручной";
constexpr std::string_view AUTO_WAITS_WORDS = "Авто ожидает проверки источников";

constexpr double NEVER = -std::numeric_limits<double>::infinity();

std::string reworded_for_auto(std::string text) {
    for (auto at = text.find(MANUAL_WORDS); at != std::string::npos;
         at = text.find(MANUAL_WORDS, at + AUTO_WAITS_WORDS.size()))
        text.replace(at, MANUAL_WORDS.size(), AUTO_WAITS_WORDS);
    return text;
}

}  // namespace

std::shared_ptr<ControlSession> ControlSession::create(Options options) {
    const bool start = options.start;
    std::shared_ptr<ControlSession> session(new ControlSession(std::move(options)));
    if (start) session->thread_->start([session](const WorkerThread::Events&) { session->run(); });
    if (session->storage_error_) session->post_status(DAMAGED_TEXT, false);
    return session;
}

ControlSession::ControlSession(Options options)
    : adapter_(*options.adapter),
      notify_(std::move(options.notify)),
      artwork_cache_(options.artwork_cache),
      clock_(options.clock ? std::move(options.clock) : system_monotonic_clock()),
      pass_seconds_(options.pass_seconds),
      early_wake_(options.early_wake),
      path_(options.root / JOURNAL_FILE),
      config_path_(options.root / CONFIG_FILE),
      thread_(std::make_unique<WorkerThread>(THREAD_NAME, WorkerThread::Seconds(CLOSE_SECONDS))),
      next_mic_set_(NEVER),
      minimum_request_started_(NEVER) {
    journal_ = load(path_);
    if (journal_ && journal_->empty()) journal_.reset();
    if (auto config = load(config_path_)) config_ = std::move(*config);
}

// The worker holds the session until it ends, so this runs once no worker can reach it.
ControlSession::~ControlSession() = default;

std::optional<json> ControlSession::load(const std::filesystem::path& path) {
    std::error_code error;
    if (!fs::exists(path, error) && !error) return std::nullopt;
    try {
        json record = read_json_file(path);
        if (!record.is_object()) throw ValueError("control_file_not_object");
        if (const auto schema = record.find("schema"); schema != record.end() && *schema != json(1))
            throw ValueError("control_file_schema");
        return record;
    } catch (...) {
        storage_error_ = true;
        return std::nullopt;
    }
}

void ControlSession::save(const std::filesystem::path& path, const json& record) {
    // A damaged file stays as it was for the operator to inspect.
    if (storage_error_) throw RuntimeError(DAMAGED_COMMAND_TEXT);
    // Automatic mode records the microphone's mute every 2 seconds, nearly always unchanged.
    std::string text = write_json(record, JsonStyle::spaced_raw());
    if (const auto last = written_.find(path); last != written_.end() && last->second == text) return;
    replace_root_file(path, text);
    written_[path] = std::move(text);
}

void ControlSession::post(const json& status) const {
    if (notify_) notify_(status);
}

void ControlSession::post_status(const std::string& text, bool automatic) const {
    post(json{{"text", text}, {"auto", automatic}});
}

json& ControlSession::journal_or_fail() {
    // A prepared adapter without a journal: the preparation's first snapshot failed.
    if (!journal_) throw Error("control_journal_missing");
    return *journal_;
}

void ControlSession::save_journal() {
    save(path_, journal_or_fail());
}

void ControlSession::manual(const std::string& reason) {
    {
        std::lock_guard hold(lock_);
        ++epoch_;
        auto_ = false;
        waiting_ = false;
        pending_write_.reset();
    }
    post_status(reason, false);
}

void ControlSession::pause_for_connection() {
    {
        std::lock_guard hold(lock_);
        if (!auto_ || waiting_) return;
        waiting_ = true;
        ++epoch_;
    }
    post_status(control_status::WAITING, true);
}

void ControlSession::pause_for_obs() {
    bool automatic;
    {
        std::lock_guard hold(lock_);
        if (obs_waiting_) return;
        obs_waiting_ = true;
        ++epoch_;
        automatic = auto_;
    }
    post_status(automatic ? control_status::OBS_LOST_AUTO : control_status::OBS_LOST_MANUAL, automatic);
}

void ControlSession::command(const std::string& action, const json& data) {
    {
        std::lock_guard hold(lock_);
        if (auto_ && (action == "day" || action == "night" || action == "mute")) {
            post_status(control_status::REFUSED_IN_AUTO, true);
            return;
        }
    }
    manual();
    {
        std::lock_guard hold(lock_);
        commands_.push_back(Command{epoch_, action, data});
    }
    thread_->wake().set();
}

void ControlSession::check(long long epoch) {
    std::lock_guard hold(lock_);
    if (thread_->stop().is_set() || epoch != epoch_) throw Cancelled();
    if (auto_ && (!cue_available(latest_, contact_, now()) || cue_kind(*latest_) == "unavailable")) {
        pause_for_connection();
        throw Cancelled();
    }
}

std::function<void()> ControlSession::checker(long long epoch) {
    return [this, epoch] { check(epoch); };
}

void ControlSession::prepared() {
    if (!adapter_.binding()) throw RuntimeError(NOT_PREPARED_TEXT);
}

std::optional<ControlSession::Command> ControlSession::next_command(double wait_seconds) {
    std::unique_lock hold(lock_);
    if (commands_.empty()) {
        // A command, an early wake or stop sets the wake event; the queue is looked at after the
        // clear, so nothing set meanwhile is lost.
        hold.unlock();
        thread_->wake().wait(WorkerThread::Seconds(wait_seconds));
        thread_->wake().clear();
        hold.lock();
    }
    if (commands_.empty()) return std::nullopt;
    Command next = std::move(commands_.front());
    commands_.pop_front();
    return next;
}

void ControlSession::pass(double wait_seconds) {
    if (auto next = next_command(wait_seconds)) {
        try {
            execute(next->epoch, next->action, next->data);
        } catch (const Cancelled&) {
        } catch (...) {
            handle_error(std::current_exception());
        }
    }
    if (thread_->stop().is_set()) return;
    try {
        tick();
    } catch (const Cancelled&) {
    } catch (...) {
        handle_error(std::current_exception());
    }
}

void ControlSession::run() {
    while (!thread_->stop().is_set()) pass(pass_seconds_);
}

void ControlSession::handle_error(std::exception_ptr failure) {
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
                retry_at_ = now() + RETRY_SECONDS;
                if (blocked_ == text) return;
                blocked_ = text;
            }
        }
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

void ControlSession::close() {
    manual(CLOSED_TEXT);
    thread_->stop().set();
    if (artwork_cache_) artwork_cache_->close();
    thread_->close();
}

std::optional<Cue> ControlSession::latest() const {
    std::lock_guard hold(lock_);
    return latest_;
}

json ControlSession::config() const {
    std::lock_guard hold(lock_);
    return config_;
}

std::optional<json> ControlSession::journal() const {
    std::lock_guard hold(lock_);
    return journal_;
}

bool ControlSession::storage_error() const {
    return storage_error_;
}

bool ControlSession::automatic() const {
    std::lock_guard hold(lock_);
    return auto_;
}

bool ControlSession::waiting() const {
    std::lock_guard hold(lock_);
    return waiting_;
}

bool ControlSession::obs_waiting() const {
    std::lock_guard hold(lock_);
    return obs_waiting_;
}

long long ControlSession::epoch() const {
    std::lock_guard hold(lock_);
    return epoch_;
}

std::string ControlSession::mode() const {
    std::lock_guard hold(lock_);
    return mode_;
}

std::optional<ControlSession::Desired> ControlSession::applied() const {
    std::lock_guard hold(lock_);
    return applied_;
}

std::optional<std::pair<std::string, bool>> ControlSession::pending_write() const {
    std::lock_guard hold(lock_);
    return pending_write_;
}

std::optional<std::string> ControlSession::blocked() const {
    std::lock_guard hold(lock_);
    return blocked_;
}

std::size_t ControlSession::pending_commands() const {
    std::lock_guard hold(lock_);
    return commands_.size();
}

double ControlSession::retry_at() const {
    std::lock_guard hold(lock_);
    return retry_at_;
}

double ControlSession::next_mic_set() const {
    std::lock_guard hold(lock_);
    return next_mic_set_;
}

}  // namespace lumarest
