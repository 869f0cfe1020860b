/*
 * Runs a tinyproxy child process with a generated configuration that demands the given user and
 * password. Construction picks a port, writes the configuration, starts the program and polls
 * until the port accepts connections; destruction ends the process.
 */
#include "support/tinyproxy_process.h"

#include <chrono>
#include <stdexcept>

#include "core/files.h"
#include "support/local_port.h"

namespace lumarest::testing {

// Only a false from start(), meaning that the process exited early, leads to another attempt with
// a newly picked port. An exception from start() ends construction at once.
TinyproxyProcess::TinyproxyProcess(const std::string& user, const std::string& password) {
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(user, password)) return;
    throw std::runtime_error("tinyproxy did not start:\n" + log());
}

bool TinyproxyProcess::start(const std::string& user, const std::string& password) {
    port_ = free_port();
    const auto config = folder_ / "tinyproxy.conf";
    replace_file(config, "Port " + std::to_string(port_) +
                             "\n"
                             "Listen 127.0.0.1\n"
                             "Allow 127.0.0.1\n"
                             "Timeout 30\n"
                             "MaxClients 20\n"
                             "LogLevel Info\n"
                             "DisableViaHeader Yes\n"
                             "BasicAuth " +
                             user + " " + password + "\n");
    // Both streams append to one file, so the log keeps the output of earlier attempts for the
    // error message.
    process_.setStandardOutputFile(QString::fromStdString(path_to_utf8(folder_ / "tinyproxy.log")), QIODevice::Append);
    process_.setStandardErrorFile(QString::fromStdString(path_to_utf8(folder_ / "tinyproxy.log")), QIODevice::Append);
    process_.start(QStringLiteral("tinyproxy"),
                   {QStringLiteral("-d"), QStringLiteral("-c"), QString::fromStdString(path_to_utf8(config))});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("tinyproxy could not be run");
    // Ready once it accepts a connection; a process that exits has lost the port to someone else.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        if (process_.state() == QProcess::NotRunning) return false;
        if (accepts(port_)) return true;
        // Serves as the pause between polls and lets QProcess notice an exit without a running
        // event loop.
        process_.waitForFinished(20);
    }
    throw std::runtime_error("tinyproxy did not accept connections:\n" + log());
}

// A process that ignores SIGTERM for five seconds is killed, then waited for again.
TinyproxyProcess::~TinyproxyProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // SIGTERM to its own PID
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// The text goes into exception messages, so an unreadable log gives an empty string instead of
// hiding the real failure.
std::string TinyproxyProcess::log() const {
    try {
        return read_file(folder_ / "tinyproxy.log");
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace lumarest::testing
