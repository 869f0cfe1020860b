#pragma once
// A real OBS Studio for tests: private, headless (Xvfb, software OpenGL), on a free loopback port,
// with a password and the browser_source stand-in plugin. Started by tests/scripts/obs_headless.sh
// with this process as its owner, so a crashed test leaves nothing running; stopped by PID.
//
//   RealObs obs("cards");                         // logs under artifacts/obs/cards/
//   adapter.connect(obs.port(), obs.password());

#include <filesystem>
#include <string>

namespace lumarest::testing {

class RealObs {
public:
    // Starts OBS and returns once it answers requests. Fails with std::runtime_error (with the
    // end of OBS's log) when it does not within a minute.
    explicit RealObs(const std::string& name);
    ~RealObs();
    RealObs(const RealObs&) = delete;
    RealObs& operator=(const RealObs&) = delete;

    int port() const { return port_; }
    const std::string& password() const { return password_; }
    const std::filesystem::path& folder() const { return folder_; }

    // SIGINT, waiting for OBS to save and exit (SIGKILL after 20 s).
    void stop();
    // Starts it again with the same configuration, port and password.
    void start();
    bool running() const { return running_; }

private:
    void run_script(const std::string& arguments);
    void wait_until_answering();

    std::filesystem::path folder_;
    int port_ = 0;
    std::string password_;
    bool running_ = false;
};

}  // namespace lumarest::testing
