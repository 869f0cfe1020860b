#include "server/http_connection.h"

#include <algorithm>
#include <exception>

namespace lumarest {

namespace {

// A request body is read and dropped only up to this size; a client that declares more is cut off
// once that much has come.
constexpr std::size_t MAX_DRAINED_BODY = std::size_t{64} * 1024;
// A body up to this size goes out with the head in one segment.
constexpr std::size_t SMALL_BODY = std::size_t{64} * 1024;

}  // namespace

HttpConnection::HttpConnection(const Responder& responder, const ServerLimits& limits, double accepted)
    : responder_(responder),
      limits_(limits),
      end_of_life_(accepted + limits.max_lifetime_seconds),
      deadline_(std::min(end_of_life_, accepted + limits.head_seconds)) {}

void HttpConnection::received(std::string_view bytes, double now) {
    if (phase_ == Phase::head) {
        received_.append(bytes);
        const HeadParse parse = parse_request_head(received_, limits_.max_head);
        if (parse.status != HeadParse::Status::incomplete) on_head(parse, now);
        return;
    }
    // A body after the head is only read away; it earns no extra time.
    body_seen_ += bytes.size();
    if (phase_ == Phase::draining && body_seen_ >= body_expected_) phase_ = Phase::done;
}

void HttpConnection::on_head(const HeadParse& parse, double now) {
    switch (parse.status) {
        case HeadParse::Status::incomplete:
            return;
        case HeadParse::Status::too_large:
            return reply(ServerReply::refusal(431), now);
        case HeadParse::Status::malformed:
            return reply(ServerReply::refusal(400), now);
        case HeadParse::Status::complete:
            break;
    }
    // A client that waits for "100 Continue" sends no body after a final reply.
    if (!parse.head.expects_continue)
        body_expected_ = std::min(parse.head.content_length.value_or(0), MAX_DRAINED_BODY);
    body_seen_ = received_.size() - parse.length;
    try {
        reply(responder_(parse.head), now);
    } catch (const std::exception&) {
        phase_ = Phase::done;
    }
}

void HttpConnection::reply(const ServerReply& reply, double now) {
    phase_ = Phase::replying;
    received_.clear();
    received_.shrink_to_fit();
    head_ = reply_head(reply);
    body_ = reply.body;
    if (body_ && body_->size() <= SMALL_BODY) {
        head_ += *body_;
        body_.reset();
    }
    touch(now);
}

std::string_view HttpConnection::unsent() const {
    if (phase_ != Phase::replying) return {};
    if (sent_ < head_.size()) return std::string_view(head_).substr(sent_);
    return std::string_view(*body_).substr(sent_ - head_.size());
}

void HttpConnection::sent(std::size_t bytes, double now) {
    sent_ += bytes;
    touch(now);
    if (sent_ < head_.size() + (body_ ? body_->size() : 0)) return;
    body_.reset();
    phase_ = body_seen_ >= body_expected_ ? Phase::done : Phase::draining;
}

// Progress of the reply renews the idle limit, never beyond the connection's lifetime, so a client
// that reads a byte now and then cannot keep its place for ever.
void HttpConnection::touch(double now) {
    deadline_ = std::min(end_of_life_, now + limits_.idle_seconds);
}

}  // namespace lumarest
