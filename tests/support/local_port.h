#pragma once
// Ports on 127.0.0.1 for the helper processes the tests start (nginx, tinyproxy).

#include <QtGlobal>

namespace lumarest::testing {

// A port that was free a moment ago; a process that then fails to bind it is retried with another.
quint16 free_port();

// Whether something accepts a connection on `port` within 200 ms.
bool accepts(quint16 port);

}  // namespace lumarest::testing
