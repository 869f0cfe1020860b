#pragma once
// A raw HTTP client for the tests of the overlay server on 127.0.0.1: sends bytes as given and reads
// until the server closes, so status lines, exact headers and bodies can be checked.

#include <string>
#include <utility>
#include <vector>

namespace lumarest::testing {

struct RawReply {
    bool answered = false;  // a status line arrived
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;
};

RawReply parse_reply(const std::string& raw);

// Connects to 127.0.0.1:`port`, writes `request`, and reads until the server closes the connection
// (or `timeout_ms` passes, which fails the test).
RawReply send_request(int port, const std::string& request, int timeout_ms = 10000);

// "GET {target} HTTP/1.0" with a Host header.
RawReply http_get(int port, const std::string& target);

}  // namespace lumarest::testing
