/*
 * Builds replies and the text of their heads. The factories fix the status, the content type and a
 * shared body, and `reply_head` turns all but the body into text, so the body has to be sent
 * separately.
 */
#include "server/server_reply.h"

namespace lumarest {

namespace {

std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        default:
            return "Error";
    }
}

}  // namespace

ServerReply ServerReply::json_text(int status, std::shared_ptr<const std::string> body) {
    return {status, false, "application/json", std::move(body)};
}

ServerReply ServerReply::empty_json(int status) {
    // Created once and shared by all such replies, so an error reply allocates no new body.
    static const auto braces = std::make_shared<const std::string>("{}");
    return json_text(status, braces);
}

ServerReply ServerReply::refusal(int status) {
    return {status, true, {}, nullptr};
}

std::string reply_head(const ServerReply& reply) {
    std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " ";
    head += reason(reply.status);
    head += "\r\n";
    // A plain reply skips the headers and is just the status line and the blank line: "HTTP/1.0
    // 501 Not Implemented\r\n\r\n".
    if (!reply.plain) {
        head += "Content-Type: ";
        head += reply.content_type;
        head += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: ";
        head += CONTENT_SECURITY_POLICY;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace lumarest
