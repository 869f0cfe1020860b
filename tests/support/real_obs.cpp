/*
 * Runs a private OBS process through a shell script and sends it requests. A start runs the
 * script, reads the port and password it left in the object's folder and, unless told otherwise,
 * polls OBS until it serves requests. The polling and the creation of inputs open a connection of
 * their own with those two values, so both need a start that has read them. The folder ties the
 * steps together: start and stop pass it to the script, and the logs and the files for OBS lie in
 * it.
 */
#include "support/real_obs.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <utility>

#include <QCoreApplication>

#include "core/files.h"
#include "support/obs_operator_client.h"

namespace lumarest::testing {

namespace {

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens the string again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// An unreadable file gives an empty string, because the callers are composing an error message and
// a second exception would replace it. The cut counts bytes, so it can split a UTF-8 character.
std::string tail(const std::filesystem::path& path, std::size_t bytes = 4000) {
    try {
        const std::string text = read_file(path);
        return text.size() > bytes ? text.substr(text.size() - bytes) : text;
    } catch (const std::exception&) {
        return {};
    }
}

// Little-endian, as RIFF wants it.
void append_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string tone_wav() {
    constexpr std::uint32_t rate = 48000;
    constexpr std::uint32_t samples = rate;  // one second
    std::string out = "RIFF";
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the
    // data chunk's header and 96000 for the samples, 96036 in all.
    append_le(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    append_le(out, 16, 4);        // format chunk size
    append_le(out, 1, 2);         // PCM
    append_le(out, 1, 2);         // mono
    append_le(out, rate, 4);      // sample rate
    append_le(out, rate * 2, 4);  // bytes per second
    append_le(out, 2, 2);         // bytes per frame
    append_le(out, 16, 2);        // bits per sample
    out += "data";
    append_le(out, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // One second holds exactly 440 periods, so a looping player meets no jump at the seam. The
        // peak, 0.5 * 32767, rounds to 16384 and fits 16 bits.
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / rate);
        append_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))), 2);
    }
    return out;
}

// As obs_headless.sh --obs takes it.
std::string release_number(ObsRelease release) {
    return std::string(obs_release_name(release)).substr(3);
}

}  // namespace

const char* obs_release_name(ObsRelease release) {
    switch (release) {
        case ObsRelease::obs29:
            return "obs29";
        case ObsRelease::obs30:
            return "obs30";
        case ObsRelease::obs32:
            return "obs32";
    }
    return "obs29";
}

ObsRelease obs_release_under_test() {
    const char* chosen = std::getenv("LUMAREST_OBS");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    // Any value but 30 and 32 ends up as OBS 29.
    const std::string release = chosen != nullptr ? chosen : "";
    if (release == "30") return ObsRelease::obs30;
    if (release == "32") return ObsRelease::obs32;
    return ObsRelease::obs29;
}

ObsRelease uuid_obs_release_under_test() {
    const ObsRelease release = obs_release_under_test();
    return release == ObsRelease::obs29 ? ObsRelease::obs30 : release;
}

// Name and release decide the folder, which is emptied first, so two objects alive at the same
// time must differ in one of them.
RealObs::RealObs(const std::string& name, ObsRelease release, ObsStart how)
    : release_(release),
      start_(std::move(how)),
      folder_(std::filesystem::path(LUMAREST_BINARY_DIR) / "artifacts" / "obs" / obs_release_name(release) / name) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    // This also makes folder_ itself, which must exist before the shell opens script.log in it.
    std::filesystem::create_directories(files());
    try {
        start();
    } catch (...) {
        // No destructor runs for an object whose constructor threw, so an OBS that started but
        // never became ready has to be stopped here.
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

// The arguments reach the shell as they stand, so callers must quote paths and names themselves.
// The log is appended to and keeps the output of this object's earlier starts and stops.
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
    std::string arguments = "start " + quoted(path_to_utf8(folder_)) + " --obs " + release_number(release_) +
                            " --owner-pid " + std::to_string(QCoreApplication::applicationPid());
    for (const std::string& scene : start_.scenes) arguments += " --scene " + quoted(scene);
    if (start_.never_online) arguments += " --never-online";
    run_script(arguments);
    // Set before the port is read and the wait begins: it says that the script succeeded, not that
    // OBS is ready.
    running_ = true;
    // stoi stops at the first character that is not a digit, so a final newline does no harm here,
    // while in the password it would count as part of it.
    port_ = std::stoi(read_file(folder_ / "port"));
    password_ = trimmed(read_file(folder_ / "password"));
    if (start_.readiness == ObsReadiness::main_thread) wait_for_main_thread();
}

std::filesystem::path RealObs::audio_file() {
    const auto path = files() / "tone.wav";
    if (!std::filesystem::exists(path)) replace_file(path, tone_wav());
    return path;
}

void RealObs::create_camera(const std::string& scene, const std::string& name) {
    ObsOperatorClient client(port_, password_);
    // The colour below is 0xFF444444: its red, green and blue bytes are equal, so their order does
    // not matter.
    client.call("CreateInput", json{{"sceneName", scene},
                                    {"inputName", name},
                                    {"inputKind", "color_source_v3"},
                                    {"inputSettings", json{{"color", 4282664004u}}},
                                    {"sceneItemEnabled", true}});
}

void RealObs::create_microphone(const std::string& scene, const std::string& name) {
    ObsOperatorClient client(port_, password_);
    client.call("CreateInput", json{{"sceneName", scene},
                                    {"inputName", name},
                                    {"inputKind", "ffmpeg_source"},
                                    {"inputSettings", json{{"is_local_file", true},
                                                           {"local_file", path_to_utf8(audio_file())},
                                                           {"looping", true},
                                                           {"restart_on_activate", false}}},
                                    {"sceneItemEnabled", false}});
}

void RealObs::stop() {
    // When the script fails this throws, and running_ stays true. The port and password keep their
    // old values until the next start reads them again.
    run_script("stop " + quoted(path_to_utf8(folder_)));
    running_ = false;
}

void RealObs::wait_for_main_thread() {
    // The port opens before OBS has loaded (requests are refused as not ready), and an OBS 32 that
    // has never been online runs main-thread requests only once its start-up freeze is over; one
    // sent during it may never be answered, so every attempt is made on a fresh connection. The
    // probe switches the program scene to itself, which OBS runs on its main thread and which
    // changes nothing even when carried out after its reply was given up. (A CreateScene sent just
    // after OBS 32 has loaded was seen to hang it for good, SIGINT included.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last_error;
    // The deadline is checked between attempts only, so one that is under way can end after the
    // minute.
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            ObsOperatorClient client(port_, password_);
            const json scene = client.call("GetCurrentProgramScene")["currentProgramSceneName"];
            client.call("SetCurrentProgramScene", {{"sceneName", scene}});
            return;
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("OBS does not answer on its main thread on port " + std::to_string(port_) + ": " +
                             last_error + "\n" + tail(folder_ / "obs.log"));
}

}  // namespace lumarest::testing
