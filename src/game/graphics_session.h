#pragma once
// The game link's worker: pairs the computer with a club once, then polls the backend for the
// state of the club's current game and turns every answer into a public overlay state, a status
// text and (for the control session) the raw game state record. Failures become safe published
// states, never a stopped worker. The loop itself is GraphicsSessionLoop; this owns its thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "core/event.h"
#include "core/json_text.h"
#include "game/game_link.h"
#include "game/graphics_session_loop.h"

namespace lumarest {

// Longest wait for the worker thread when closing.
inline constexpr double CLOSE_JOIN_SECONDS = 4.0;

class GraphicsSession : public GameLink {
public:
    using Publish = GraphicsSessionLoop::Publish;
    using Status = GraphicsSessionLoop::Status;
    using Parts = GraphicsSessionLoop::Parts;

    // Reads "game.json" in `root` (missing: not paired). `start_placeholder` is what the overlay
    // shows before any game; it is published again when the operator asks for a new connection
    // code. Fails with ValueError when "game.json" is not JSON, and with the transport's
    // construction errors. The stored device token is read by the first attempt, on the worker thread.
    GraphicsSession(std::filesystem::path root, Publish publish, Status status, json start_placeholder,
                    Parts parts = {});
    ~GraphicsSession() override;
    GraphicsSession(const GraphicsSession&) = delete;
    GraphicsSession& operator=(const GraphicsSession&) = delete;

    // Assigned before `start`; called on the worker thread (`on_state` also by `invalidate`).
    void on_state(OnState callback) override;
    void on_revoke(OnRevoke callback) override;

    // Starts the worker thread running the loop.
    void start() override;
    // Asks for stop, cancels a request under way and waits at most CLOSE_JOIN_SECONDS for the worker.
    void close() override;

    // Set by the window thread to ask for a new connection code.
    WakeEvent& re_pair() override;
    // Makes the held state safe, roles kept, and publishes it. Safe from any thread.
    void invalidate() override;

    std::optional<double> request_started() const override;

private:
    std::unique_ptr<WorkerThread> thread_;
    std::shared_ptr<GraphicsSessionLoop> loop_;
};

}  // namespace lumarest
