#pragma once
// Many clients of one loopback HTTP server, driven from one thread of their own with poll(), for the
// tests and load tools that show how the server shares its places. Each client either trickles a
// request head that never ends, one byte at a time, or sends whole requests, a new connection for
// each. Whenever the server ends a connection, its client connects again at once. POSIX only.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lumarest::testing {

class LoopbackClients {
public:
    struct Options {
        int port = 0;
        int count = 1;
        // Sent whole on every connection; ignored when trickling.
        std::string request = {};
        // When set, each connection sends "GET / HTTP/1.0\r\nX-Trickle: aaa…", one byte per period.
        std::chrono::milliseconds trickle{0};
    };

    struct ClientStats {
        int replies = 0;         // connections the server ended after a status line
        int ended = 0;           // connections the server ended, replied to or not
        int failures = 0;        // connections refused or reset
        double longest_gap = 0;  // seconds without a reply: from the start, between replies, to the end
    };

    // Starts the thread; raises the soft limit of open files if `count` sockets would not fit.
    explicit LoopbackClients(Options options);
    // Stops the thread and closes every socket.
    ~LoopbackClients();
    LoopbackClients(const LoopbackClients&) = delete;
    LoopbackClients& operator=(const LoopbackClients&) = delete;

    // True once every client has connected at least once, false after `limit`.
    bool wait_until_connected(std::chrono::milliseconds limit) const;
    // Stops the clients (so that the figures hold still) and returns them, one per client.
    std::vector<ClientStats> finish();

private:
    struct Client;
    void run();

    const Options options_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> connected_ = 0;  // clients that have connected at least once
    std::vector<ClientStats> stats_;  // written by the thread, read after it ends
    std::thread thread_;
};

// Raises the soft limit of open files to at least `wanted` (never above the hard limit).
void raise_open_file_limit(long wanted);

}  // namespace lumarest::testing
