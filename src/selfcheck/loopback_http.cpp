/*
 * Sends one HTTP/1.0 request over a blocking socket and reads just far enough to learn the status
 * code. The address is checked and split before a socket is opened; connecting, writing and each
 * read then wait up to LOOPBACK_TIMEOUT_MS of their own. The calling thread is held throughout, so
 * the server has to answer from another thread.
 */
#include "selfcheck/loopback_http.h"

#include <charconv>

#include <QHostAddress>
#include <QTcpSocket>

#include "core/errors.h"

namespace lumarest {

namespace {

constexpr std::string_view LOOPBACK_PREFIX = "http://127.0.0.1:";

struct Target {
    quint16 port = 0;
    std::string path;  // with its query, as written
};

Target target_of(std::string_view url) {
    if (!url.starts_with(LOOPBACK_PREFIX)) throw ValueError("not a loopback address");
    const std::string_view rest = url.substr(LOOPBACK_PREFIX.size());
    const std::size_t slash = rest.find('/');
    const std::string_view digits = rest.substr(0, slash);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The digits must fill the whole part before the slash: "80a" stops early and an empty part is
    // an error. The range is tested on the wider unsigned, because 65536 cast to quint16 would
    // become 0.
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
        throw ValueError("not a loopback address");
    // "8080/state?x=1" gives port 8080 and path "/state?x=1"; a bare "8080" gives path "/".
    return {static_cast<quint16>(port), slash == std::string_view::npos ? "/" : std::string(rest.substr(slash))};
}

// "HTTP/1.x NNN ..." -> NNN.
int status_of(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    bool number = false;
    const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/") ? parts[1].toInt(&number) : 0;
    if (!number) throw ConnectionError("no status line from 127.0.0.1");
    return status;
}

}  // namespace

int loopback_status(std::string_view method, std::string_view url) {
    const Target target = target_of(url);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), target.port);
    if (!socket.waitForConnected(LOOPBACK_TIMEOUT_MS)) throw ConnectionError("127.0.0.1 cannot be reached");

    QByteArray request = QByteArray(method.data(), static_cast<qsizetype>(method.size())) + ' ' +
                         QByteArray::fromStdString(target.path) +
                         " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(target.port) + "\r\n";
    if (method != "GET") request += "Content-Length: 0\r\n";
    request += "\r\n";
    socket.write(request);
    if (!socket.waitForBytesWritten(LOOPBACK_TIMEOUT_MS)) throw ConnectionError("127.0.0.1 took no request");

    QByteArray answer;
    while (!answer.contains("\r\n")) {
        if (!socket.waitForReadyRead(LOOPBACK_TIMEOUT_MS)) {
            // A closed connection ends the loop with what has arrived, and status_of rejects it if
            // the line is incomplete. A connection still open means the server is silent.
            if (socket.state() != QAbstractSocket::ConnectedState) break;
            throw TimeoutError("127.0.0.1 did not answer");
        }
        answer += socket.readAll();
    }
    answer += socket.readAll();
    socket.abort();
    return status_of(answer.left(answer.indexOf("\r\n")));
}

}  // namespace lumarest
