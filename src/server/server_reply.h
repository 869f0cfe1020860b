#pragma once
// One reply of the overlay server and its bytes on the wire: HTTP/1.0, no Content-Length, the body
// ended by closing the connection.

#include <memory>
#include <string>
#include <string_view>

namespace lumarest {

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' https:; "
    "object-src 'none'; frame-ancestors 'none'";

struct ServerReply {
    int status = 200;
    // Replies of the server's own request handling (malformed, too large, unknown method) carry
    // no headers and no body; every other reply carries exactly the four fixed headers.
    bool plain = false;
    std::string_view content_type;            // a static text: "application/json" or a MIME type
    std::shared_ptr<const std::string> body;  // shared with the design it comes from; may be null

    static ServerReply json_text(int status, std::shared_ptr<const std::string> body);
    static ServerReply empty_json(int status);  // the body "{}"
    static ServerReply refusal(int status);     // a plain reply
};

// The status line, the headers and the blank line.
std::string reply_head(const ServerReply& reply);

}  // namespace lumarest
