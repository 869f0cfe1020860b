/*
 * Runs fluxbox as a child process and talks to the X server through short-lived xprop and xdotool
 * processes. The constructor blocks until fluxbox has announced its support for attention
 * requests, so a test can query and activate windows as soon as it has the object. The queries are
 * static and keep nothing between calls: each one reads the current property anew.
 */
#include "support/window_manager.h"

#include <stdexcept>

#include <QCoreApplication>

#include "core/paths.h"
#include "support/eventually.h"

namespace lumarest::testing {

namespace {

std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false for a program that could not be started, so a missing
    // tool throws here just like one that runs past ten seconds.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

std::string root_property(const char* name) {
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
}

}  // namespace

WindowManager::WindowManager() {
    // Only HOME is replaced; the rest of the environment, DISPLAY included, must stay for fluxbox
    // to reach the test's X server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(path_to_utf8(home_.path())));
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("fluxbox"), {});
    if (!process_.waitForStarted(10000)) throw std::runtime_error("fluxbox could not be run");
    // Ready once it lists the window states it honours; Qt reads that list when it changes.
    const bool ready = eventually(
        [&] {
            // Ends the wait early when fluxbox has died. The check after the loop tells this apart
            // from being ready.
            if (process_.state() == QProcess::NotRunning) return true;
            QCoreApplication::processEvents();
            return root_property("_NET_SUPPORTED").find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!ready || process_.state() == QProcess::NotRunning) throw std::runtime_error("fluxbox did not start");
    // Lets Qt handle a change that arrived after the last pass in the loop.
    QCoreApplication::processEvents();
}

WindowManager::~WindowManager() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // SIGTERM to its own PID
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string WindowManager::state(unsigned long window) {
    const std::string printed =
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE")});
    // "_NET_WM_STATE(ATOM) = A, B" or "_NET_WM_STATE:  not found."
    const auto equals = printed.find(" = ");
    if (equals == std::string::npos) return {};
    // Skips the three characters of the separator, so "_NET_WM_STATE(ATOM) = A, B" gives "A, B".
    std::string atoms = printed.substr(equals + 3);
    while (!atoms.empty() && (atoms.back() == '\n' || atoms.back() == ' ')) atoms.pop_back();
    return atoms;
}

bool WindowManager::demands_attention(unsigned long window) {
    return state(window).find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
}

void WindowManager::activate(unsigned long window) {
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(window)});
}

}  // namespace lumarest::testing
