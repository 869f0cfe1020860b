// overlay_host: a PublicServer on a design folder, for tests that drive a real browser.
//
//   overlay_host DESIGN_DIR STATE_JSON [--stop-after SECONDS]
//
// Serves DESIGN_DIR (its four core files and every regular file directly inside DESIGN_DIR/assets)
// under the revision "bundled", publishes the JSON of the file STATE_JSON exactly as it is (no
// redaction), and prints the page address, the server's `url` ("http://127.0.0.1:PORT/CAP/bundled/
// index.html?cardsOnly=1"), on one line on stdout. The state is at the same address with "state" in
// place of "index.html?cardsOnly=1".
//
// Then it reads commands from stdin, one per line, and answers each with one line on stdout, "ok" or
// "error: TEXT", once the command has taken effect:
//   publish PATH        publish the JSON of the file PATH
//   publish-json JSON   publish the JSON text on the rest of the line
//   stop                stop answering: the listener closes and new connections are refused
//   quit                exit
// It exits with status 0 when stdin closes, on "quit", on SIGTERM, or after --stop-after SECONDS.
// To make the server hang without refusing connections, send the process SIGSTOP (then SIGCONT).
// Exit status 2: bad arguments, or a design or state that cannot be served (the reason on stderr).

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "core/files.h"
#include "server/public_server.h"

namespace {

using namespace lumarest;

std::vector<std::string> design_names(const fs::path& folder) {
    std::vector<std::string> names = {"index.html", "graphic.js", "graphic.css", "card-model.mjs"};
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder / "assets", error))
        if (item.is_regular_file()) names.push_back("assets/" + path_to_utf8(item.path().filename()));
    return names;
}

// One line of stdin, or nothing once stdin is closed or the deadline has passed.
std::optional<std::string> next_line(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::string line;
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            wait_ms = static_cast<int>(left.count());
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, wait_ms);
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

void answer(const std::string& text) {
    std::cout << text << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--stop-after" && i + 1 < argc) {
            deadline =
                std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(std::stod(argv[++i])));
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        std::cerr << "usage: overlay_host DESIGN_DIR STATE_JSON [--stop-after SECONDS]\n";
        return 2;
    }
    std::optional<PublicServer> server;
    try {
        const fs::path folder = path_from_utf8(positional[0]);
        server.emplace(folder, std::string(BUNDLED_REVISION), design_names(folder));
        server->publish(read_json_file(path_from_utf8(positional[1])));
    } catch (const std::exception& error) {
        std::cerr << "overlay_host: " << error.what() << "\n";
        return 2;
    }
    answer(server->url());

    while (auto line = next_line(deadline)) {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        const std::size_t space = line->find(' ');
        const std::string command = line->substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line->substr(space + 1);
        try {
            if (command == "publish") {
                server->publish(read_json_file(path_from_utf8(rest)));
            } else if (command == "publish-json") {
                server->publish(parse_json(rest));
            } else if (command == "stop") {
                server->close();
            } else if (command == "quit") {
                answer("ok");
                break;
            } else {
                answer("error: unknown command");
                continue;
            }
            answer("ok");
        } catch (const std::exception& error) {
            answer(std::string("error: ") + error.what());
        }
    }
    return 0;
}
