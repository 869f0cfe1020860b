/*
 * Writes one request over a blocking Qt socket, gathers the bytes until disconnect or timeout, and
 * splits them into status, headers and body. Socket trouble is recorded as a non-fatal gtest
 * failure, so callers still get a reply to inspect.
 */
#include "support/raw_http_client.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace lumarest::testing {

RawReply parse_reply(const std::string& raw) {
    RawReply reply;
    reply.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    // Without a complete head, `answered` stays false and only `raw` is filled.
    if (end == std::string::npos || !raw.starts_with("HTTP/")) return reply;
    reply.answered = true;
    reply.body = raw.substr(end + 4);
    const std::string head = raw.substr(0, end);
    std::size_t pos = head.find("\r\n");
    const std::string status_line = head.substr(0, pos);
    // "HTTP/1.1 404 Not Found" gives 404; a non-numeric status makes std::stoi throw.
    reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    // `pos` sits on the CRLF before the next header; the last line has none after it, which ends
    // the loop. Repeated headers stay separate, in order.
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const std::size_t colon = line.find(": ");
        reply.headers.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    return reply;
}

RawReply send_request(int port, const std::string& request, int timeout_ms) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(timeout_ms)) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return {};
    }
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QElapsedTimer clock;
    // Started after connecting, so connecting has its own `timeout_ms`.
    clock.start();
    std::string raw;
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeout_ms) {
        // No event loop runs here, so these short waits drive the socket and let its state change.
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(50);
        socket.waitForReadyRead(50);
        raw += socket.readAll().toStdString();
    }
    raw += socket.readAll().toStdString();
    if (socket.state() == QAbstractSocket::ConnectedState) ADD_FAILURE() << "the server did not close the connection";
    return parse_reply(raw);
}

RawReply http_get(int port, const std::string& target) {
    // HTTP/1.0 closes after the reply by default, which ends the read loop.
    return send_request(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

}  // namespace lumarest::testing
