#include "support/real_obs.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>

#include "core/files.h"
#include "support/obs_operator_client.h"

namespace lumarest::testing {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string tail(const std::filesystem::path& path, std::size_t bytes = 4000) {
    try {
        const std::string text = read_file(path);
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

RealObs::RealObs(const std::string& name)
    : folder_(std::filesystem::path(LUMAREST_BINARY_DIR) / "artifacts" / "obs" / name) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::create_directories(folder_);
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

RealObs::~RealObs() {
    try {
        stop();
    } catch (const std::exception&) {
        // The watchdog stops OBS once this process is gone.
    }
}

void RealObs::run_script(const std::string& arguments) {
    const std::string script = std::string(LUMAREST_SOURCE_ROOT) + "/tests/scripts/obs_headless.sh";
    const auto log = folder_ / "script.log";
    const std::string command =
        "bash " + quoted(script) + " " + arguments + " >>" + quoted(path_to_utf8(log)) + " 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("obs_headless.sh " + arguments + " failed:\n" + tail(log) + "\n--- obs.log ---\n" +
                                 tail(folder_ / "obs.log"));
}

void RealObs::start() {
    run_script("start " + quoted(path_to_utf8(folder_)) + " --owner-pid " +
               std::to_string(QCoreApplication::applicationPid()));
    running_ = true;
    port_ = std::stoi(read_file(folder_ / "port"));
    password_ = trimmed(read_file(folder_ / "password"));
    wait_until_answering();
}

void RealObs::stop() {
    run_script("stop " + quoted(path_to_utf8(folder_)));
    running_ = false;
}

void RealObs::wait_until_answering() {
    // The port opens before OBS has finished loading; until then requests may be refused as not ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last_error;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            ObsOperatorClient client(port_, password_);
            client.call("GetVersion");
            client.call("GetSceneList");
            return;
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("OBS does not answer on port " + std::to_string(port_) + ": " + last_error + "\n" +
                             tail(folder_ / "obs.log"));
}

}  // namespace lumarest::testing
