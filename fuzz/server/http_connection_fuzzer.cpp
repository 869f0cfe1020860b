// A client's bytes through one overlay-server connection, whole and in pieces: however the bytes
// are split across reads, the connection writes the same reply and ends in the same phase.
// The first input byte picks the piece sizes; the rest is what the client sends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "server/http_connection.h"

namespace {

using namespace lumarest;

// A body size from the target, so that both small replies (sent with the head) and large ones
// (sent from the body's own copy) are reached.
ServerReply respond(const RequestHead& head) {
    if (head.target == "/throw") throw std::runtime_error("responder failed");
    const std::size_t size = (head.target.size() % 4) * 40000;
    return ServerReply::json_text(200, std::make_shared<const std::string>(size, 'x'));
}

struct Outcome {
    std::string written;
    HttpConnection::Phase phase;
};

// Writes what the connection has to write, `chunk` bytes at a time.
void flush(HttpConnection& connection, std::string& written, std::size_t chunk) {
    while (connection.phase() == HttpConnection::Phase::replying) {
        const std::string_view unsent = connection.unsent();
        FUZZ_CHECK(!unsent.empty());
        const std::size_t count = std::min(unsent.size(), chunk);
        written.append(unsent.substr(0, count));
        connection.sent(count, 0.0);
    }
    FUZZ_CHECK(connection.unsent().empty());
}

Outcome run(std::string_view input, const std::vector<std::size_t>& pieces, std::size_t chunk) {
    const HttpConnection::Responder responder = respond;
    const ServerLimits limits;
    HttpConnection connection(responder, limits, 0.0);
    Outcome outcome;
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size() && connection.phase() != HttpConnection::Phase::done; ++i) {
        const std::size_t size = std::min(input.size() - at, pieces[i % pieces.size()]);
        connection.received(input.substr(at, size), 0.0);
        at += size;
        flush(connection, outcome.written, chunk);
    }
    outcome.phase = connection.phase();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint8_t pick = data[0];
    const std::vector<std::size_t> pieces = {std::size_t{1} + (pick & 0x0f), std::size_t{1} + (pick >> 4) * 37u, 1};
    const Outcome whole = run(input, {input.size() + 1}, std::size_t{1} << 20);
    const Outcome split = run(input, pieces, std::size_t{7} + pick);
    FUZZ_CHECK(whole.written == split.written);
    FUZZ_CHECK(whole.phase == split.phase);
    return 0;
}
