/*
 * Runs chromium as a child process with its profile in a temporary folder and returns what it
 * prints to standard output. The call blocks its thread throughout: up to 10 seconds for the start
 * and 60 for the page, with 5 more after a kill.
 */
#include "support/headless_chromium.h"

#include <stdexcept>

#include <QProcess>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace lumarest::testing {

std::string chromium_dom(const std::string& url) {
    // Declared before the process, so it is destroyed after it and the folder outlives chromium.
    TempDir profile;
    QProcess chromium;
    // No sandbox: the suite may run as root, where chromium refuses its own.
    chromium.start(QStringLiteral("chromium"),
                   {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--user-data-dir=") + QString::fromStdString(path_to_utf8(profile.path())),
                    QStringLiteral("--dump-dom"), QString::fromStdString(url)});
    if (!chromium.waitForStarted(10000)) throw std::runtime_error("chromium could not be run");
    if (!chromium.waitForFinished(60000)) {
        chromium.kill();
        chromium.waitForFinished(5000);
        throw std::runtime_error("chromium did not finish loading " + url);
    }
    // Both checks are needed, because the exit code means nothing after a crash.
    if (chromium.exitStatus() != QProcess::NormalExit || chromium.exitCode() != 0)
        throw std::runtime_error("chromium failed on " + url + ": " + chromium.readAllStandardError().toStdString());
    return chromium.readAllStandardOutput().toStdString();
}

}  // namespace lumarest::testing
