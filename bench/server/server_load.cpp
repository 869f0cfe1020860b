// server_load: how a loopback HTTP server shares its places among many local clients.
//
//   server_load trickle URL [CLIENTS] [SECONDS]   (defaults 400 and 10)
//       CLIENTS connections trickle request heads that never end, a byte every 100 ms, and
//       reconnect whenever the server drops them; meanwhile URL is fetched on a new connection
//       every 50 ms. Prints the times of those fetches.
//   server_load churn URL [CLIENTS] [SECONDS]     (defaults 1000 and 10)
//       CLIENTS clients fetch URL over and over, a new connection for each request (HTTP/1.0).
//       Prints the replies per client and the longest time any client went without a reply.
//
// URL is http://127.0.0.1:PORT/PATH; nothing but 127.0.0.1 is reached.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/loopback_clients.h"

namespace {

using lumarest::testing::LoopbackClients;
using Clock = std::chrono::steady_clock;

struct Target {
    int port = 0;
    std::string path;
};

bool parse_url(const std::string& url, Target& target) {
    const std::string prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return false;
    const std::size_t slash = url.find('/', prefix.size());
    if (slash == std::string::npos) return false;
    target.port = std::atoi(url.substr(prefix.size(), slash - prefix.size()).c_str());
    target.path = url.substr(slash);
    return target.port > 0 && target.port < 65536;
}

std::string request_for(const Target& target) {
    return "GET " + target.path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

// One request on a new connection, read to its end; its time in milliseconds, or a negative
// number when no status line came within 5 s.
double fetch_ms(const Target& target) {
    const Clock::time_point start = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    const std::string request = request_for(target);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[16 * 1024];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!received.starts_with("HTTP/1.")) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double at(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

int trickle(const Target& target, int clients, int seconds) {
    LoopbackClients tricklers({.port = target.port, .count = clients, .trickle = std::chrono::milliseconds(100)});
    if (!tricklers.wait_until_connected(std::chrono::seconds(30))) {
        std::fprintf(stderr, "server_load: the trickling clients could not all connect\n");
        return 1;
    }
    std::vector<double> times;
    int unanswered = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const double ms = fetch_ms(target);
        if (ms < 0)
            ++unanswered;
        else
            times.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    long ended = 0, replies = 0;
    for (const auto& client : tricklers.finish()) {
        ended += client.ended;
        replies += client.replies;
    }
    std::printf(
        "%d trickling clients, %d s: %zu fetches, median %.1f ms, p99 %.1f ms, max %.1f ms, unanswered %d; "
        "trickling connections ended by the server %ld (answered %ld)\n",
        clients, seconds, times.size(), at(times, 0.5), at(times, 0.99), at(times, 1.0), unanswered, ended, replies);
    return 0;
}

int churn(const Target& target, int clients, int seconds) {
    LoopbackClients load({.port = target.port, .count = clients, .request = request_for(target)});
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto stats = load.finish();
    std::vector<double> replies, gaps;
    long total = 0, failures = 0;
    for (const auto& client : stats) {
        replies.push_back(client.replies);
        gaps.push_back(client.longest_gap * 1000);
        total += client.replies;
        failures += client.failures;
    }
    std::printf(
        "%d clients, %d s: %ld replies (%.0f/s), failures %ld; replies per client min %.0f, p1 %.0f, "
        "median %.0f, max %.0f; longest wait without a reply: median client %.0f ms, p99 %.0f ms, "
        "max %.0f ms\n",
        clients, seconds, total, static_cast<double>(total) / seconds, failures, at(replies, 0), at(replies, 0.01),
        at(replies, 0.5), at(replies, 1.0), at(gaps, 0.5), at(gaps, 0.99), at(gaps, 1.0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Target target;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || argc > 5 || (mode != "trickle" && mode != "churn") || !parse_url(argv[2], target)) {
        std::fprintf(stderr, "usage: server_load trickle|churn http://127.0.0.1:PORT/PATH [CLIENTS] [SECONDS]\n");
        return 2;
    }
    const int clients = argc > 3 ? std::atoi(argv[3]) : (mode == "trickle" ? 400 : 1000);
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 10;
    if (clients < 1 || clients > 5000 || seconds < 1 || seconds > 120) {
        std::fprintf(stderr, "server_load: CLIENTS must be 1-5000 and SECONDS 1-120\n");
        return 2;
    }
    return mode == "trickle" ? trickle(target, clients, seconds) : churn(target, clients, seconds);
}
