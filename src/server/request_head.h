#pragma once
// The head of an HTTP/1.x request (request line and header lines, up to the blank line), read from
// the bytes a client has sent so far. Pure: no sockets, so it is fuzzed and tested on its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumarest {

struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::size_t> content_length;
    bool expects_continue = false;  // "Expect: 100-continue": no body comes unless asked for
};

struct HeadParse {
    enum class Status {
        incomplete,  // no blank line yet, and still within the limit
        complete,
        too_large,  // the head is longer than the limit
        malformed,
    };
    Status status = Status::incomplete;
    RequestHead head;
    std::size_t length = 0;  // bytes of the head with its blank line, when complete
};

// Lines end with CRLF or a bare LF; empty lines before the request line are skipped. The head,
// blank line included, may be at most `limit` bytes.
HeadParse parse_request_head(std::string_view received, std::size_t limit);

// The path of a request target: the query and fragment dropped, nothing decoded or normalised.
// An absolute-form target ("http://host/path") gives its path.
std::string_view request_path(std::string_view target);

}  // namespace lumarest
