/*
 * Binds port 0 so the system picks a loopback port, released again on return, and tests a port by
 * connecting to it.
 */
#include "support/local_port.h"

#include <stdexcept>

#include <QTcpServer>
#include <QTcpSocket>

namespace lumarest::testing {

quint16 free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
    return probe.serverPort();
}

bool accepts(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(200);
}

}  // namespace lumarest::testing
