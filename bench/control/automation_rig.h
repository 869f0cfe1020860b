#pragma once
// The automation as the program runs it, for the benchmarks beside a real OBS: a headless OBS 30
// (LUMAREST_OBS=32: OBS 32; tests/support/real_obs.h) with a scene, a camera and a
// microphone on program, the club simulator's frozen game polled by a graphics session, and a
// control session prepared in that scene (the cards source included).

#include <functional>
#include <memory>
#include <string>

#include "control/control_obs.h"
#include "control/control_session.h"
#include "game/graphics_session.h"
#include "obs/obs_adapter.h"
#include "support/club_simulator.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"
#include "support/temp_dir.h"

namespace lumarest::bench {

class AutomationRig {
public:
    inline static const std::string SCENE = "Игровой стол";
    inline static const std::string CAMERA = "Камера стола";
    inline static const std::string MICROPHONE = "Микрофон судьи";

    // Every game state the game link accepts goes to `on_state` (on the game link's thread) before
    // the control session is offered it. Fails with std::runtime_error when the preparation does
    // not finish within a minute.
    AutomationRig(const std::string& name, std::function<void(const json& state)> on_state, bool early_wake = true);
    ~AutomationRig();
    AutomationRig(const AutomationRig&) = delete;
    AutomationRig& operator=(const AutomationRig&) = delete;

    // Automatic mode in the game's night mode, or manual mode; returns once the session says so.
    void automatic(bool on);

    testing::RealObs& obs() { return obs_; }
    testing::ObsOperatorClient& hand() { return hand_; }
    testing::ClubSimulator& club() { return club_; }
    ObsAdapter& client() { return client_; }
    ControlObs& control() { return control_; }
    ControlSession& session() { return *session_; }
    GraphicsSession& game() { return *game_; }
    // OBS's process id, as its start script wrote it.
    int obs_pid();

private:
    testing::RealObs obs_;
    testing::ObsOperatorClient hand_;
    testing::ClubSimulator club_;
    testing::TempDir root_;
    ObsAdapter client_;
    ControlObs control_;
    std::shared_ptr<ControlSession> session_;
    std::unique_ptr<GraphicsSession> game_;
};

}  // namespace lumarest::bench
