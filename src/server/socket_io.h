#pragma once
// Non-blocking reads and writes on an accepted socket descriptor (as QTcpServer hands it over).
// The overlay server drives its connections with these directly: a QTcpSocket per request costs
// more system calls and notifier registrations than the whole request.

#include <cstddef>

#include <cstdint>

namespace lumarest {

struct SocketIo {
    enum class Status {
        done,         // `bytes` were moved
        would_block,  // nothing now; wait for the socket to become ready
        closed,       // end of stream, or the connection failed (reset, broken pipe)
    };
    Status status;
    std::size_t bytes = 0;
};

// Non-blocking, no delay for small segments (a reply's last piece would otherwise wait for the
// client's delayed acknowledgement), and no SIGPIPE for writes to a peer that has gone.
void prepare_socket(std::intptr_t socket);
SocketIo receive_some(std::intptr_t socket, char* buffer, std::size_t size);
SocketIo send_some(std::intptr_t socket, const char* data, std::size_t size);
void close_socket(std::intptr_t socket);
// The longest listen queue that the system grants.
int max_listen_backlog();

}  // namespace lumarest
