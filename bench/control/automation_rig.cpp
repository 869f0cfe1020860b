/*
 * Builds the scene by hand through one OBS client, then lets a control session drive the same OBS
 * through a second one. Game records flow from the link's callback into that session. Preparation
 * and mode switches each send a command and then poll the session's state, throwing if it does not
 * follow in time.
 */
#include "automation_rig.h"

#include <chrono>
#include <stdexcept>

#include "core/files.h"
#include "support/club_game_link.h"
#include "support/eventually.h"

namespace lumarest::bench {

using namespace std::chrono_literals;

AutomationRig::AutomationRig(const std::string& name, std::function<void(const json& state)> on_state, Options options)
    : obs_(name, testing::uuid_obs_release_under_test()),
      hand_(obs_.port(), obs_.password()),
      club_({"--approve-after", "0", "--speed", "0.001", "--seed", "11"}),
      client_(root_.path(), "http://127.0.0.1:41001/cap/"),
      control_(client_) {
    // Empty video options leave OBS's own video settings as they are.
    if (!options.video.empty()) hand_.call("SetVideoSettings", options.video);
    hand_.call("CreateScene", json{{"sceneName", SCENE}});
    hand_.call("CreateInput", json{{"sceneName", SCENE},
                                   {"inputName", CAMERA},
                                   {"inputKind", "color_source_v3"},
                                   {"inputSettings", json::object()},
                                   {"sceneItemEnabled", true}});
    obs_.create_microphone(SCENE, MICROPHONE);
    hand_.call("SetCurrentProgramScene", json{{"sceneName", SCENE}});

    client_.connect(obs_.port(), obs_.password());
    session_ = ControlSession::create(
        {.root = root_.path(), .adapter = &control_, .notify = {}, .early_wake = options.early_wake});

    game_ = testing::club_game_link(club_.origin(), root_.path());
    // Registered before start() so that no record is missed, and after session_ is set because the
    // callback dereferences it.
    game_->on_state([this, on_state = std::move(on_state)](const json& record, long long rtt) {
        if (on_state) on_state(record);
        session_->offer(record, rtt, game_->request_started());
    });
    game_->start();

    session_->command("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    if (!testing::eventually([&] { return session_->state().journal.has_value(); }, 60s))
        throw std::runtime_error("the automation was not prepared within a minute");
}

AutomationRig::~AutomationRig() {
    // The game link closes first, since its callback still offers records to the session.
    game_->close();
    session_->close();
}

void AutomationRig::automatic(bool on) {
    session_->command(on ? "auto" : "manual", on ? json{{"mode", "game"}} : json::object());
    // The state is polled because the command's return does not show that the mode has changed; a
    // mode already in force passes at once.
    if (!testing::eventually([&] { return session_->state().automatic == on; }, 30s))
        throw std::runtime_error(on ? "automatic mode did not start" : "automatic mode did not end");
}

int AutomationRig::obs_pid() {
    return std::stoi(read_file(obs_.folder() / "obs.pid"));
}

}  // namespace lumarest::bench
