#pragma once
// A real OBS Studio for tests: private, headless (Xvfb, software OpenGL), on a free loopback port,
// with a password and the browser_source stand-in plugin. Started by tests/scripts/obs_headless.sh
// with this process as its owner, so a crashed test leaves nothing running; stopped by PID.
//
// Two releases: Debian 12's OBS 29.0.2 from the host (obs-websocket 5.1, no sceneUuid/inputUuid) and
// Debian 13's OBS 30.2.3 (obs-websocket 5.5) from the chroot of tests/scripts/obs30_chroot.sh, which
// the suite's "obs30_chroot" test makes beforehand. OBS 30 sees only the chroot and the fixture's
// folder, which is bound into it at the same absolute path: every file handed to OBS (pictures,
// audio) must lie under files().
//
//   RealObs obs("cards");                         // logs under artifacts/obs/obs29/cards/ (or obs30)
//   adapter.connect(obs.port(), obs.password());
//   obs.create_microphone(scene, "Микрофон");      // a looping audio file stands in for a microphone

#include <filesystem>
#include <string>

namespace lumarest::testing {

enum class ObsRelease { obs29, obs30 };

// The release the real-peer tests run against: LUMAREST_OBS=30 selects OBS 30, unset or 29 OBS 29.
ObsRelease obs_release_under_test();
// "obs29" or "obs30", for folders of artefacts.
const char* obs_release_name(ObsRelease release);

class RealObs {
public:
    // Starts OBS and returns once it answers requests. Fails with std::runtime_error (with the
    // end of OBS's log) when it does not within a minute.
    explicit RealObs(const std::string& name, ObsRelease release = obs_release_under_test());
    ~RealObs();
    RealObs(const RealObs&) = delete;
    RealObs& operator=(const RealObs&) = delete;

    ObsRelease release() const { return release_; }
    int port() const { return port_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Where files handed to OBS go; OBS reads them under the same path.
    std::filesystem::path files() const { return folder_ / "files"; }

    // A one-second tone (WAV, 48 kHz, mono), made under files() on first use. There is no sound
    // server, so this is the audio of a microphone.
    std::filesystem::path audio_file();
    // An ffmpeg_source named `name` in `scene` that plays audio_file() in a loop whether shown or not.
    void create_microphone(const std::string& scene, const std::string& name);

    // SIGINT, waiting for OBS to save and exit (SIGKILL after 20 s).
    void stop();
    // Starts it again with the same configuration, port and password.
    void start();
    bool running() const { return running_; }

private:
    void run_script(const std::string& arguments);
    void wait_until_answering();

    ObsRelease release_;
    std::filesystem::path folder_;
    int port_ = 0;
    std::string password_;
    bool running_ = false;
};

}  // namespace lumarest::testing
