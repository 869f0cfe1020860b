/*
 * Socket calls for POSIX systems, with their results mapped to `SocketIo`. One call may move fewer
 * bytes than asked, so callers go on from `bytes`.
 */
#include "server/socket_io.h"

#include <cerrno>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumarest {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

// Zero counts as closed, because `recv` returns it at the end of the stream. It also returns zero
// for an empty buffer, so callers must ask for at least one byte.
SocketIo result_of(ssize_t moved) {
    if (moved > 0) return {SocketIo::Status::done, static_cast<std::size_t>(moved)};
    if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {SocketIo::Status::would_block};
    return {SocketIo::Status::closed};
}

}  // namespace

void prepare_socket(std::intptr_t socket) {
    const int fd = static_cast<int>(socket);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

SocketIo receive_some(std::intptr_t socket, char* buffer, std::size_t size) {
    ssize_t got;
    // A signal can interrupt the call before anything has moved; without the retry `result_of`
    // would report a live connection as closed.
    do got = recv(static_cast<int>(socket), buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return result_of(got);
}

SocketIo send_some(std::intptr_t socket, const char* data, std::size_t size) {
    ssize_t sent;
    do sent = send(static_cast<int>(socket), data, size, SEND_FLAGS);
    while (sent < 0 && errno == EINTR);
    return result_of(sent);
}

void close_socket(std::intptr_t socket) {
    close(static_cast<int>(socket));
}

int max_listen_backlog() {
    return SOMAXCONN;
}

}  // namespace lumarest
