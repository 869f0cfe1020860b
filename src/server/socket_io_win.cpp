/*
 * The Winsock counterpart of the POSIX calls, with the same mapping of results to `SocketIo`.
 * Winsock raises no SIGPIPE, so sends need no flag against it.
 */
#include "server/socket_io.h"

#include <algorithm>
#include <climits>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace lumarest {

namespace {

// Winsock reports errors through `WSAGetLastError`, not `errno`, so it must be read before another
// socket call can change it.
SocketIo result_of(int moved) {
    if (moved > 0) return {SocketIo::Status::done, static_cast<std::size_t>(moved)};
    if (moved == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return {SocketIo::Status::would_block};
    return {SocketIo::Status::closed};
}

// Winsock takes lengths as `int`. A larger size is cut to INT_MAX, which callers see as an
// ordinary partial transfer.
int clamp_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

void prepare_socket(std::intptr_t socket) {
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on);
    const BOOL no_delay = TRUE;
    setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
}

SocketIo receive_some(std::intptr_t socket, char* buffer, std::size_t size) {
    return result_of(recv(static_cast<SOCKET>(socket), buffer, clamp_size(size), 0));
}

SocketIo send_some(std::intptr_t socket, const char* data, std::size_t size) {
    return result_of(send(static_cast<SOCKET>(socket), data, clamp_size(size), 0));
}

void close_socket(std::intptr_t socket) {
    closesocket(static_cast<SOCKET>(socket));
}

int max_listen_backlog() {
    return SOMAXCONN;
}

}  // namespace lumarest
