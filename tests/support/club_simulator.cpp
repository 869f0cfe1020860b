/*
 * Runs the Python club simulator as a child process and talks to it over local HTTP. The
 * constructor returns only once the child has written its port to a file, and the origin built
 * from that port serves every later request. Commands, status and cover lookups share one blocking
 * exchange that opens a new socket each time. Destruction stops the child.
 */
#include "support/club_simulator.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <QStandardPaths>
#include <QTcpSocket>

#if defined(__linux__)
#include <csignal>

#include <sys/prctl.h>
#endif

#include "core/files.h"

namespace lumarest::testing {

ClubSimulator::ClubSimulator(const std::vector<std::string>& arguments) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) throw std::runtime_error("python3 is needed for the club simulator");
    const auto port_file = work_ / "port";
    QStringList list{QStringLiteral(LUMAREST_SOURCE_ROOT "/tools/club-simulator/club_simulator.py"),
                     QStringLiteral("--port"),
                     QStringLiteral("0"),
                     QStringLiteral("--port-file"),
                     QString::fromStdString(path_to_utf8(port_file)),
                     QStringLiteral("--no-stdin")};
    // The caller's arguments follow the fixed ones on the command line.
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#if defined(__linux__)
    // A test that crashes takes its simulator with it instead of leaving it to hold the output open.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    process_.start(python, list);
    if (!process_.waitForStarted(30000)) throw std::runtime_error("the club simulator did not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The file can exist before its text does, so an empty one counts as not ready.
    while (!std::filesystem::exists(port_file) || read_file(port_file).empty()) {
        if (process_.state() != QProcess::Running) throw std::runtime_error("the club simulator ended at start");
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the club simulator did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Going through a number drops any trailing newline, so the origin ends in the bare port.
    origin_ = "http://127.0.0.1:" + std::to_string(std::stoi(read_file(port_file)));
}

ClubSimulator::~ClubSimulator() {
    stop();
}

void ClubSimulator::command(const std::string& text) {
    exchange("POST", "/_sim/command", text);
}

json ClubSimulator::status() {
    return json::parse(exchange("GET", "/_sim/status", ""));
}

std::string ClubSimulator::cover(const std::string& name) {
    return origin_ + status()["covers"][name].get<std::string>();
}

std::string ClubSimulator::exchange(const std::string& method, const std::string& path, const std::string& body) {
    QTcpSocket socket;
    const auto port = static_cast<quint16>(std::stoi(origin_.substr(origin_.rfind(':') + 1)));
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000)) throw std::runtime_error("the club simulator does not answer");
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray answer;
    // The request asks for the connection to be closed, so the disconnect marks the end of the
    // answer. The ten seconds limit each silence, not the whole exchange.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the disconnect, after which the loop no longer
    // runs.
    answer += socket.readAll();
    const qsizetype head_end = answer.indexOf("\r\n\r\n");
    if (head_end < 0) throw std::runtime_error("the club simulator gave no answer");
    return answer.mid(head_end + 4).toStdString();
}

void ClubSimulator::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string cover_digest(const std::string& address) {
    // Takes the 64 characters before the last four: with 100 characters, those at 32 to 95. The
    // address needs at least 68.
    return address.substr(address.size() - 68, 64);
}

}  // namespace lumarest::testing
