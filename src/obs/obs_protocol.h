#pragma once
// The obs-websocket 5 protocol over one connection: the handshake (Hello, Identify, Identified)
// and the request-reply exchange. No events are subscribed, so the connection carries only
// replies to the requests sent.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "obs/obs_connection.h"

namespace lumarest {

// The limit of every wait on OBS: connecting, each receive, and one whole exchange.
inline constexpr std::chrono::duration<double> OBS_TIMEOUT{3.0};

// obs-websocket 5's answer: secret = Base64(SHA-256(password + salt)),
// answer = Base64(SHA-256(secret + challenge)), over UTF-8 bytes, standard alphabet with padding.
std::string obs_authentication(std::string_view password, std::string_view salt, std::string_view challenge);

// Parses one received message. A message that is not JSON is a broken transport (ObsTransportError).
json parse_obs_message(const std::string& text);

// Receives Hello and returns its `authentication` (null when absent). A first message that is not
// Hello fails with RuntimeError "Нужен OBS WebSocket 5 / OBS28+".
json read_obs_hello(ObsConnection& connection);

// Sends Identify (rpcVersion 1, no events, the answer when `authentication` asks for one) and waits
// for Identified; another answer fails with RuntimeError "Не удалось войти в OBS". A refused
// password closes the connection (ObsTransportError).
void identify_to_obs(ObsConnection& connection, const json& authentication, const std::string& password);

// Sends one request and waits, at most OBS_TIMEOUT on the monotonic clock, for the reply with its
// request id; every other message is dropped. Returns `responseData` (an empty object when
// absent). OBS's refusal fails with ObsRequestError, the wait with TimeoutError, the transport
// with ObsTransportError, a reply without a status with Error "obs_malformed_reply".
json obs_exchange(ObsConnection& connection, std::string_view type, const json& fields);

// One received message read as the reply to the request `id` of `type` with `fields`: none when it
// is another message, else `responseData` (an empty object when absent). Fails as obs_exchange does
// for a refusal (ObsRequestError) and a reply without a status (Error "obs_malformed_reply").
std::optional<json> read_obs_reply(const json& message, std::string_view id, std::string_view type, const json& fields);

// One read of a request batch.
struct ObsRead {
    std::string type;
    json fields = json::object();
};

// What one read of a batch came to: its `responseData`, or the failure that reading its reply
// raised (ObsRequestError, Error "obs_malformed_reply"), to be raised when the read is asked for.
struct ObsOutcome {
    json reply;
    std::exception_ptr failure;
};

// Sends `reads` as one request batch (op 8, serially in real time, not halted by a failure) and
// waits, at most OBS_TIMEOUT on the monotonic clock, for its RequestBatchResponse; every other
// message is dropped. One outcome per read, in the order of `reads`. Fails as obs_exchange does for
// the wait and the transport, and with ObsTransportError for a batch reply that does not answer
// every read exactly once: OBS's answers can no longer be told apart.
std::vector<ObsOutcome> obs_batch_exchange(ObsConnection& connection, const std::vector<ObsRead>& reads);

// One received message read as the reply to the batch `id` whose reads carry the request ids
// `ids`: none when it is another message. Each result is read as a single reply is and matched to
// its read by request id, whatever the order of the results.
std::optional<std::vector<ObsOutcome>> read_obs_batch_reply(const json& message, std::string_view id,
                                                            const std::vector<ObsRead>& reads,
                                                            const std::vector<std::string>& ids);

// "OBS отклонил {type}: {code}", with " — источник «{resource}»" when there is a resource.
ObsRequestError obs_request_error(std::string type, int code, std::string resource);

}  // namespace lumarest
