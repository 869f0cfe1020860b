#pragma once
// The game link's worker loop without its thread: each attempt pairs (Pairing) or asks the backend
// for the connection state and reads it (ConnectionReader); a failed one makes the held state safe
// and waits as the back-off says; the contact limit and the re-pair request are kept here.
// GraphicsSession runs `run` on its thread; a test drives single attempts with `tick` and `poll`.

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/event.h"
#include "core/json_text.h"
#include "core/worker_thread.h"
#include "credentials/credential_store.h"
#include "game/connection_reader.h"
#include "game/game_link.h"
#include "game/pairing.h"
#include "game/poll_backoff.h"

namespace lumarest {

class BackendTransport;

// Longest time without a usable answer before the held state is shown as contact lost.
inline constexpr double CONTACT_LIMIT_SECONDS = 15.0;

class GraphicsSessionLoop {
public:
    using Publish = std::function<void(const json& state)>;
    using Status = std::function<void(const std::string& text)>;

    // What tests and the coordinator may put in place of the defaults.
    struct Parts {
        std::shared_ptr<BackendTransport> transport;  // default: the backend origin, GRAPHICS_ACCOUNT
        std::optional<CredentialStore> credentials;   // default: this computer's store
        MonotonicClock clock;                         // default: the steady clock
        std::optional<PollBackoff> backoff;           // default: ordinary jitter and wall clock
    };

    // Reads "game.json" in `root` (missing: not paired); `start_placeholder` is published again on
    // a re-pair. Fails with ValueError when "game.json" is not JSON, and with the transport's
    // construction errors. `events` are the stop and wake of the thread that runs the loop.
    GraphicsSessionLoop(std::filesystem::path root, Publish publish, Status status, json start_placeholder,
                        Parts parts = {},
                        std::shared_ptr<WorkerThread::Events> events = std::make_shared<WorkerThread::Events>());

    // Assigned before `run`; called on the loop's thread (`on_state` also by `invalidate`).
    void on_state(GameLink::OnState callback) { on_state_ = std::move(callback); }
    void on_revoke(GameLink::OnRevoke callback) { on_revoke_ = std::move(callback); }

    // One attempt, failing with the attempt's error. The first reads the stored token, sending
    // "Ожидаем хранилище ключей…" before it.
    void tick();
    // One attempt with its outcome; the delay in seconds before the next one.
    double poll();
    // Until stop is asked for.
    void run();

    // Asks for stop and cancels a request under way. Any thread.
    void stop();
    // Set to ask for a new connection code. Any thread.
    WakeEvent& re_pair() { return re_pair_; }
    // Makes the held state safe and publishes it. Any thread.
    void invalidate(bool revoked, bool preserve_roles);
    // Monotonic time at which the latest connection-state request began; none before the first. Any thread.
    std::optional<double> request_started() const;

private:
    bool interrupted() const { return events_->stop.is_set() || re_pair_.is_set(); }
    // Sends a status text and notes that the running pass has said something.
    void say(const std::string& text);
    void load_token();
    // Publishes, hands on and says what the reader made of the answer.
    void accept_connection(const json& envelope, long long rtt_ms);
    double failed(const std::exception& error);
    // Runs `read` on the reader under the mutex; its result is used once the mutex is released.
    template <class Read>
    auto with_reader(Read read) {
        std::lock_guard lock(mutex_);
        return read(reader_);
    }
    void start_over();

    Publish publish_;
    Status status_;
    const json start_placeholder_;
    const std::shared_ptr<WorkerThread::Events> events_;
    WakeEvent re_pair_{events_->wake};
    CredentialStore credentials_;  // the device token's store: the default transport reads it, the pairing writes it
    std::shared_ptr<BackendTransport> transport_;
    MonotonicClock clock_;
    PollBackoff backoff_;

    // Touched by the loop's thread only.
    Pairing pairing_;
    bool token_loaded_ = false;
    bool said_ = false;  // whether the running pass has sent a status
    std::optional<double> last_contact_;

    std::atomic<double> request_started_{std::numeric_limits<double>::quiet_NaN()};
    GameLink::OnState on_state_ = [](const json&, long long) {};
    GameLink::OnRevoke on_revoke_ = [] {};

    // Guards the reader; never held across a callback.
    std::mutex mutex_;
    ConnectionReader reader_;
};

}  // namespace lumarest
