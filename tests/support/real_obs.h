#pragma once
// A real OBS Studio for tests: private, headless (Xvfb, software OpenGL), on a free loopback port,
// with a password and the browser_source stand-in plugin. Started by tests/scripts/obs_headless.sh
// with this process as its owner, so a crashed test leaves nothing running; stopped by PID.
//
// Three releases: Debian 12's OBS 29.0.2 from the host (obs-websocket 5.1, no sceneUuid/inputUuid),
// Debian 13's OBS 30.2.3 (obs-websocket 5.5) and Debian unstable's OBS 32.2 (obs-websocket 5.7), each
// from its chroot of tests/scripts/obs_chroot.sh, which the suite's "obs30_chroot" and "obs32_chroot"
// tests make beforehand. A chrooted OBS sees only the chroot and the fixture's folder, which is bound
// into it at the same absolute path: every file handed to OBS (pictures, audio) must lie under files().
//
//   RealObs obs("cards");                         // logs under artifacts/obs/obs29/cards/ (or obs30, obs32)
//   adapter.connect(obs.port(), obs.password());
//   obs.create_microphone(scene, "Микрофон");      // a looping audio file stands in for a microphone

#include <filesystem>
#include <string>
#include <vector>

namespace lumarest::testing {

enum class ObsRelease { obs29, obs30, obs32 };

// The release the real-peer tests run against: LUMAREST_OBS=30 or 32 selects that one, unset or 29
// OBS 29.
ObsRelease obs_release_under_test();
// For what needs persistent IDs (sceneUuid, inputUuid; OBS 30 or later): the release under test
// when it sends them, else OBS 30.
ObsRelease uuid_obs_release_under_test();
// "obs29", "obs30" or "obs32", for folders of artefacts.
const char* obs_release_name(ObsRelease release);

// How far a start waits.
enum class ObsReadiness {
    // Until a request that OBS runs on its main thread is answered.
    main_thread,
    // Until the port accepts connections, nothing more.
    port,
};

struct ObsStart {
    ObsReadiness readiness = ObsReadiness::main_thread;
    // Empty scenes already in the scene collection of the first start (the first is the program
    // scene), so that nothing has to create them through OBS's main thread.
    std::vector<std::string> scenes = {};
    // Without the ingest lists that an OBS which has been online once keeps in its cache, OBS 32
    // waits for them on its main thread for about ten seconds shortly after its port opens (its
    // streaming services cannot fetch them here); requests that run there wait as long, and some
    // are never answered. That freeze may begin just after a main-thread start has returned.
    bool never_online = false;
};

class RealObs {
public:
    // Starts OBS and returns once it is as ready as `how` asks. Fails with std::runtime_error
    // (with the end of OBS's log) when it is not within a minute.
    explicit RealObs(const std::string& name, ObsRelease release = obs_release_under_test(), ObsStart how = {});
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
    // A shown colour source named `name` in `scene`: the camera of a test.
    void create_camera(const std::string& scene, const std::string& name);
    // An ffmpeg_source named `name` in `scene` that plays audio_file() in a loop whether shown or not.
    void create_microphone(const std::string& scene, const std::string& name);

    // SIGINT, waiting for OBS to save and exit (SIGKILL after 20 s).
    void stop();
    // Starts it again with the same configuration, port and password, waiting as the first start did.
    void start();
    bool running() const { return running_; }

    // Returns once a request that OBS runs on its main thread is answered, each attempt on a fresh
    // connection; fails with std::runtime_error when none is within a minute.
    void wait_for_main_thread();

private:
    void run_script(const std::string& arguments);

    ObsRelease release_;
    ObsStart start_;
    std::filesystem::path folder_;
    int port_ = 0;
    std::string password_;
    bool running_ = false;
};

}  // namespace lumarest::testing
