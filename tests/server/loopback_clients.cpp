#include "server/loopback_clients.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumarest::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The header line is never finished: after these 27 bytes a trickling client goes on sending "a",
// so the request stays incomplete for as long as the connection lasts.
constexpr std::string_view TRICKLED_START = "GET / HTTP/1.0\r\nX-Trickle: ";

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Raises only the soft limit, and no further than the hard one. With 1000 clients the constructor
// asks for 2256. A failure is not reported; sockets that cannot be opened are tried again in later
// rounds.
void raise_open_file_limit(long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= static_cast<rlim_t>(wanted)) return;
    limit.rlim_cur = std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

struct LoopbackClients::Client {
    int fd = -1;
    bool connecting = false;
    // Survives reconnecting, so connected_ counts each client once.
    bool ever_connected = false;  // on any connection so far
    bool answered = false;        // a status line came on this connection
    std::size_t sent = 0;         // bytes of this connection's request
    Clock::time_point next_byte;  // when trickling
    // Also survives reconnecting, so a gap between replies spans the failed attempts in between.
    // It begins at the start of the run.
    Clock::time_point last_reply;
    std::string head;  // the first bytes of the answer, enough to see a status line
};

LoopbackClients::LoopbackClients(Options options) : options_(std::move(options)) {
    // Each client's socket, the server's side of it when the server is in this process, and spare.
    raise_open_file_limit(2L * options_.count + 256);
    // Started last, so the file limit is already raised when the thread opens its sockets.
    thread_ = std::thread([this] { run(); });
}

LoopbackClients::~LoopbackClients() {
    finish();
}

// Waits until each client has been connected at least once, not until all are connected at the
// same moment: connected_ does not fall when a connection ends.
bool LoopbackClients::wait_until_connected(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (connected_.load() < options_.count) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Can be called again, as the destructor does: the thread is then no longer joinable and the same
// statistics are returned.
std::vector<LoopbackClients::ClientStats> LoopbackClients::finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return stats_;
}

void LoopbackClients::run() {
    const bool trickling = options_.trickle.count() > 0;
    const Clock::time_point start = Clock::now();
    std::vector<Client> clients(static_cast<std::size_t>(options_.count));
    std::vector<ClientStats> stats(clients.size());
    std::vector<pollfd> polled(clients.size());
    for (Client& client : clients) client.last_reply = start;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options_.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const auto close_client = [](Client& client) {
        if (client.fd >= 0) close(client.fd);
        // An fd of -1 marks the client for opening again in the next round.
        client.fd = -1;
    };
    const auto connected = [this](Client& client) {
        if (!client.ever_connected) ++connected_;
        client.ever_connected = true;
    };
    const auto open_client = [&](std::size_t i) {
        Client& client = clients[i];
        const Client previous = client;
        // Resets everything that belongs to one connection; the two lines below bring back what
        // belongs to the client.
        client = Client();
        client.ever_connected = previous.ever_connected;
        client.last_reply = previous.last_reply;
        client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0) return;
        const int result = connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // EINPROGRESS is the normal answer of a non-blocking connect, whose outcome is read later
        // through SO_ERROR.
        if (result != 0 && errno != EINPROGRESS) {
            ++stats[i].failures;
            close_client(client);
            return;
        }
        client.connecting = result != 0;
        if (!client.connecting) connected(client);
        // The first connections spread their bytes over the period rather than sending them together;
        // a client that connects again sends its first byte at once.
        client.next_byte = Clock::now();
        // With a period of 1000 ms and 4 clients, the first bytes are due after 0, 250, 500 and
        // 750 ms.
        if (!previous.ever_connected) client.next_byte += options_.trickle * static_cast<long>(i) / options_.count;
    };
    // Sends what is due and returns false only on a real socket error. Having nothing to send, or
    // no room in the socket's buffer, counts as success.
    const auto send_more = [&](std::size_t i) {
        Client& client = clients[i];
        const Clock::time_point now = Clock::now();
        if (trickling && now < client.next_byte) return true;
        const char* data;
        std::size_t size;
        if (trickling) {
            data = client.sent < TRICKLED_START.size() ? TRICKLED_START.data() + client.sent : "a";
            size = 1;
        } else {
            if (client.sent >= options_.request.size()) return true;
            data = options_.request.data() + client.sent;
            size = options_.request.size() - client.sent;
        }
        const ssize_t sent = send(client.fd, data, size, MSG_NOSIGNAL);
        // A full buffer leaves sent and next_byte unchanged, so the same bytes are tried again in
        // a later round.
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        client.sent += static_cast<std::size_t>(sent);
        client.next_byte = now + options_.trickle;
        return true;
    };
    // Reads what the server sent; false once the server has ended the connection.
    const auto receive = [&](std::size_t i) {
        Client& client = clients[i];
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                // Only the start is kept, since "HTTP/" is all that is looked for; it may arrive
                // in several pieces.
                if (client.head.size() < 16) client.head.append(buffer, std::min<std::size_t>(got, 16));
                client.answered = client.head.starts_with("HTTP/");
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            // An error before a status line is a failure, while an orderly close without an answer
            // only counts as ended.
            if (got < 0 && !client.answered) ++stats[i].failures;
            return false;
        }
    };
    const auto ended = [&](std::size_t i) {
        Client& client = clients[i];
        ClientStats& stat = stats[i];
        ++stat.ended;
        if (client.answered) {
            const Clock::time_point now = Clock::now();
            // With replies at 2 s and 7 s and the stop at 9 s, the gaps are 2, 5 and 2, so the
            // longest is 5.
            stat.longest_gap = std::max(stat.longest_gap, seconds_between(client.last_reply, now));
            client.last_reply = now;
            ++stat.replies;
        }
        close_client(client);
    };

    for (std::size_t i = 0; i < clients.size(); ++i) open_client(i);
    while (!stop_) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            // If opening fails, fd stays -1; poll ignores such an entry and the next round tries
            // again.
            if (client.fd < 0) open_client(i);
            short events = POLLIN;
            // Trickling clients do not ask for POLLOUT: an idle socket is nearly always writable,
            // so poll would return at once and the loop would spin.
            if (client.connecting || (!trickling && client.sent < options_.request.size())) events |= POLLOUT;
            polled[i] = {client.fd, events, 0};
        }
        int wait_ms = 10;
        if (trickling) {
            // Wake for the next byte that is due.
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(wait_ms);
            // Clients still connecting are left out because POLLOUT wakes poll for them.
            for (const Client& client : clients)
                if (client.fd >= 0 && !client.connecting) next = std::min(next, client.next_byte);
            // Rounding down can wake the loop slightly early, which does no harm as send_more
            // checks the time itself. The floor of 0 matters because a negative timeout would make
            // poll wait without limit.
            wait_ms = static_cast<int>(
                std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
        }
        // A signal is no reason to stop. Any other error ends the loop, and the statistics so far
        // are still published.
        if (poll(polled.data(), polled.size(), wait_ms) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            if (client.fd < 0) continue;
            const short revents = polled[i].revents;
            if (client.connecting) {
                if (!(revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                int error = 0;
                socklen_t length = sizeof error;
                // Writability only says that the attempt is over; SO_ERROR tells whether it
                // succeeded.
                getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    ++stats[i].failures;
                    close_client(client);
                    continue;
                }
                client.connecting = false;
                connected(client);
            }
            // Reading comes before sending, so an answer already received is counted even if the
            // server has closed and a send would fail.
            if ((revents & (POLLIN | POLLERR | POLLHUP)) && !receive(i)) {
                ended(i);
                continue;
            }
            if (!send_more(i)) {
                ++stats[i].failures;
                close_client(client);
            }
        }
    }
    const Clock::time_point end = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // Counts the silence up to the stop. A client that never had a reply gets the length of
        // the whole run, not 0.
        stats[i].longest_gap = std::max(stats[i].longest_gap, seconds_between(clients[i].last_reply, end));
        close_client(clients[i]);
    }
    stats_ = std::move(stats);
}

}  // namespace lumarest::testing
