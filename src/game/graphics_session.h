#pragma once
// The game link's worker: pairs the computer with a club once, then polls the backend for the
// state of the club's current game and turns every answer into a public overlay state, a status
// text and (for the control session) the raw game state record. Failures become safe published
// states, never a stopped worker.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/event.h"
#include "core/json_text.h"
#include "credentials/credential_store.h"
#include "game/game_link.h"
#include "game/poll_backoff.h"

namespace lumarest {

class BackendTransport;
class WorkerThread;

// The credential account of the device token.
inline constexpr const char* GRAPHICS_ACCOUNT = "graphics-only-device";
// Longest time without a usable answer before the held state is shown as contact lost.
inline constexpr double CONTACT_LIMIT_SECONDS = 15.0;
// Longest wait for the worker thread when closing.
inline constexpr double CLOSE_JOIN_SECONDS = 4.0;

class GraphicsSession : public GameLink {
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

    // Reads "game.json" in `root` (missing: not paired). `start_placeholder` is what the overlay
    // shows before any game; it is published again when the club revokes the pairing. Fails with
    // ValueError when "game.json" is not JSON, and with the transport's construction errors. The
    // stored device token is read by the first attempt, on the worker thread.
    GraphicsSession(std::filesystem::path root, Publish publish, Status status, json start_placeholder,
                    Parts parts = {});
    ~GraphicsSession() override;
    GraphicsSession(const GraphicsSession&) = delete;
    GraphicsSession& operator=(const GraphicsSession&) = delete;

    // Assigned before `start`; called on the worker thread (`on_state` also by `invalidate`).
    void on_state(OnState callback) override;
    void on_revoke(OnRevoke callback) override;

    // Starts the worker thread running `run`.
    void start() override;
    // Asks for stop, cancels a request under way and waits at most CLOSE_JOIN_SECONDS for the worker.
    void close() override;

    // Set by the window thread to ask for a new connection code; `stop` ends the worker.
    WakeEvent& re_pair() override;
    WakeEvent& stop();

    // One attempt, failing with the attempt's error. The first reads the stored token, sending
    // "Ожидаем хранилище ключей…" before it.
    void tick();
    // One attempt with its outcome; the delay in seconds before the next one.
    double poll();
    // The worker's loop, until stop is asked for.
    void run();

    // Takes a game state record; false when it is older than the last one of the same game.
    bool accept(const json& record, long long rtt_ms, bool controls_available = true);
    // Takes a connection-state envelope; true for a taken game record or a waiting answer.
    bool accept_connection(const json& envelope, long long rtt_ms);
    // Makes the held state safe and publishes it. Safe from any thread.
    void invalidate(bool revoked, bool preserve_roles = true);
    void invalidate() override { invalidate(false, true); }

    // Monotonic time at which the latest connection-state request began; none before the first.
    std::optional<double> request_started() const override;
    json last_public() const;
    bool access_revoked() const;

private:
    struct State;
    std::unique_ptr<WorkerThread> thread_;
    std::shared_ptr<State> state_;
};

}  // namespace lumarest
