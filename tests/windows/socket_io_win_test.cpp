/*
 * Runs the socket layer's functions on one end of a real loopback connection, with plain Winsock
 * calls on the other. The test follows one exchange: nothing to read yet, a request, a reply, then
 * the client hanging up. It checks that "nothing yet" and "end of stream" come back as different
 * statuses.
 */
#include "server/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumarest {
namespace {

// A connected pair on loopback: `client` is an ordinary blocking socket, `served` what the
// overlay server's listener hands to the socket layer.
struct LoopbackPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET served = INVALID_SOCKET;

    LoopbackPair() {
        WSADATA data;
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays 0, so the system picks a free one; getsockname() below writes it back
        // into `address` for connect().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        int length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Can succeed before accept() is called because the listener's backlog holds the
        // connection, so one thread can play both sides.
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        served = accept(listener, nullptr, nullptr);
        EXPECT_NE(served, INVALID_SOCKET);
        closesocket(listener);
    }
    ~LoopbackPair() {
        if (client != INVALID_SOCKET) closesocket(client);
        WSACleanup();
    }
};

// Waits (bounded) until the served socket has something to read.
bool readable(SOCKET socket) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval limit{10, 0};
    // Winsock ignores the first argument. A timeout gives 0 and a failure SOCKET_ERROR, and both
    // count as not readable.
    return select(0, &set, nullptr, nullptr, &limit) == 1;
}

TEST(SocketIoWindows, NonBlockingReadsWritesAndTheEndOfTheStream) {
    LoopbackPair pair;
    // Must come before the first read: no data has been sent yet, so a blocking read would hang
    // here.
    prepare_socket(static_cast<std::intptr_t>(pair.served));
    char buffer[64];
    EXPECT_EQ(receive_some(static_cast<std::intptr_t>(pair.served), buffer, sizeof buffer).status,
              SocketIo::Status::would_block);

    const std::string request = "GET /x HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(pair.client, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
    // Data may take a moment to arrive even on loopback, and reading too early could give
    // would_block.
    ASSERT_TRUE(readable(pair.served));
    const SocketIo got = receive_some(static_cast<std::intptr_t>(pair.served), buffer, sizeof buffer);
    ASSERT_EQ(got.status, SocketIo::Status::done);
    EXPECT_EQ(std::string(buffer, got.bytes), request);

    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n{}";
    const SocketIo sent = send_some(static_cast<std::intptr_t>(pair.served), reply.data(), reply.size());
    ASSERT_EQ(sent.status, SocketIo::Status::done);
    EXPECT_EQ(sent.bytes, reply.size());
    char answer[64];
    EXPECT_EQ(recv(pair.client, answer, sizeof answer, 0), static_cast<int>(reply.size()));

    closesocket(pair.client);
    // Keeps the destructor from closing the same socket twice.
    pair.client = INVALID_SOCKET;
    // select() also reports the end of the stream as readable.
    ASSERT_TRUE(readable(pair.served));
    EXPECT_EQ(receive_some(static_cast<std::intptr_t>(pair.served), buffer, sizeof buffer).status,
              SocketIo::Status::closed);
    close_socket(static_cast<std::intptr_t>(pair.served));
}

}  // namespace
}  // namespace lumarest
