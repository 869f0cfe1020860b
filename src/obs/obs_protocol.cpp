/*
 * Builds and reads obs-websocket messages, each an object with a code in `op` and its data in `d`.
 * A session runs `read_obs_hello`, then `identify_to_obs` with the value it returned, then
 * exchanges. Each exchange sends a fresh random id and loops in `await_reply` until a reader
 * function recognises that id. Messages with another id are dropped, so exchanges on one
 * connection must run one at a time.
 */
#include "obs/obs_protocol.h"

#include <algorithm>
#include <limits>

#include <QByteArray>
#include <QUuid>

#include "core/json_values.h"
#include "core/sha256.h"

namespace lumarest {

namespace {

// Hashes the two parts as if joined, without building the joined string. The 32-byte digest
// becomes 44 Base64 characters, padding included.
std::string sha256_base64(std::string_view first, std::string_view second) {
    Sha256 hash;
    hash.update(first);
    hash.update(second);
    const Sha256Digest digest = hash.finish();
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(digest.size()))
        .toBase64()
        .toStdString();
}

// An `op` held as a string or a floating-point number does not match.
bool has_op(const json& message, int op) {
    const json& value = member(message, "op");
    return value.is_number_integer() && value.get<long long>() == op;
}

std::string text_member(const json& object, const std::string& key) {
    const json& value = member(object, key);
    if (!value.is_string()) throw Error("obs_malformed_message");
    return value.get<std::string>();
}

void send_message(ObsConnection& connection, int op, json data) {
    json message = json::object();
    message["op"] = op;
    message["d"] = std::move(data);
    connection.send(write_json(message, JsonStyle{}));
}

// The request's own resource, for the operator's text.
std::string resource_of(const json& fields) {
    // The order sets the priority, and empty names are passed over: an empty `inputName` beside a
    // `sceneName` of "Main" gives "Main".
    for (const char* key : {"inputName", "sourceName", "sceneName"}) {
        const json& value = member(fields, key);
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
    }
    return {};
}

// OBS's code of a refusal; 0 when there is none or it is out of range, so that no other code is
// read into it.
int status_code(const json& status) {
    const auto code = integer_of(member(status, "code"));
    if (!code || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(*code);
}

// obs-websocket's RequestBatchExecutionType::SerialRealtime: one after the other, as fast as it can.
constexpr int SERIAL_REALTIME = 0;

std::string new_request_id() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

bool has_request_id(const json& reply, std::string_view id) {
    const json& reply_id = member(reply, "requestId");
    return reply_id.is_string() && reply_id.get_ref<const std::string&>() == id;
}

// The data of an answer to `type` with `fields` (a RequestResponse's `d` or one result of a batch).
json result_data(const json& reply, std::string_view type, const json& fields) {
    const json& status = member(reply, "requestStatus");
    const json& result = member(status, "result");
    // Tested before the value is read, so a reply whose status lacks a boolean `result` is
    // reported as malformed and not as a refusal by OBS.
    if (!result.is_boolean()) throw Error("obs_malformed_reply");
    if (!result.get<bool>()) throw obs_request_error(std::string(type), status_code(status), resource_of(fields));
    const json& response = member(reply, "responseData");
    return response.is_object() ? response : json::object();
}

// Receives until `read` makes out the awaited reply in a message, for at most OBS_TIMEOUT in all.
template <class Read>
auto await_reply(ObsConnection& connection, const Read& read) -> typename decltype(read(json()))::value_type {
    using clock = std::chrono::steady_clock;
    // Fixed once for the whole loop, so unrelated messages cannot extend the wait: if one arrives
    // after 2 s, the next receive gets about 1 s of the 3 s.
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(OBS_TIMEOUT);
    for (;;) {
        const auto remaining = std::chrono::duration<double>(deadline - clock::now());
        if (remaining.count() <= 0) throw TimeoutError("obs_request_timeout");
        const json message = parse_obs_message(connection.receive(std::min(remaining, OBS_TIMEOUT)));
        // An exception from `read`, such as a refusal, leaves the loop at once; only an empty
        // result means that the wait goes on.
        if (auto reply = read(message)) return std::move(*reply);
    }
}

}  // namespace

// The inner result enters the second hash as its Base64 text, not as raw digest bytes.
std::string obs_authentication(std::string_view password, std::string_view salt, std::string_view challenge) {
    return sha256_base64(sha256_base64(password, salt), challenge);
}

json parse_obs_message(const std::string& text) {
    try {
        return parse_json(text);
    } catch (const ValueError&) {
        throw ObsTransportError("obs_message_not_json");
    }
}

json read_obs_hello(ObsConnection& connection) {
    const json hello = parse_obs_message(connection.receive(OBS_TIMEOUT));
    if (!has_op(hello, 0)) throw RuntimeError("Нужен OBS WebSocket 5 / OBS28+");
    return member(member(hello, "d"), "authentication");
}

void identify_to_obs(ObsConnection& connection, const json& authentication, const std::string& password) {
    json identify = json::object();
    identify["rpcVersion"] = 1;
    identify["eventSubscriptions"] = 0;
    // Without a truthy `authentication` the password goes unused and the message carries no
    // answer.
    if (truthy(authentication))
        identify["authentication"] =
            obs_authentication(password, text_member(authentication, "salt"), text_member(authentication, "challenge"));
    send_message(connection, 1, std::move(identify));
    // Reads exactly one message, unlike `await_reply`: whatever comes next must be Identified, or
    // the login fails.
    const json answer = parse_obs_message(connection.receive(OBS_TIMEOUT));
    if (!has_op(answer, 2)) throw RuntimeError("Не удалось войти в OBS");
}

json obs_exchange(ObsConnection& connection, std::string_view type, const json& fields) {
    const std::string id = new_request_id();
    json data = json::object();
    data["requestType"] = type;
    data["requestId"] = id;
    // Null or other non-object `fields` go out as an empty object.
    data["requestData"] = fields.is_object() ? fields : json::object();
    send_message(connection, 6, std::move(data));
    return await_reply(connection, [&](const json& message) { return read_obs_reply(message, id, type, fields); });
}

std::optional<json> read_obs_reply(const json& message, std::string_view id, std::string_view type,
                                   const json& fields) {
    const json& reply = member(message, "d");
    // The id is matched before the status is read, so the refusal of another request is dropped
    // and not thrown to this caller.
    if (!has_op(message, 7) || !has_request_id(reply, id)) return std::nullopt;
    return result_data(reply, type, fields);
}

std::vector<ObsOutcome> obs_batch_exchange(ObsConnection& connection, const std::vector<ObsRead>& reads) {
    const std::string id = new_request_id();
    std::vector<std::string> ids;
    json requests = json::array();
    for (const ObsRead& read : reads) {
        // The size is read before the push, so the suffixes count from zero: "<id>-0", "<id>-1"
        // and so on, in step with `reads`.
        ids.push_back(id + "-" + std::to_string(ids.size()));
        json request = json::object();
        request["requestType"] = read.type;
        request["requestId"] = ids.back();
        request["requestData"] = read.fields.is_object() ? read.fields : json::object();
        requests.push_back(std::move(request));
    }
    json data = json::object();
    data["requestId"] = id;
    // Reads after a failed one must still run, because the reply reader demands a result for each
    // of them.
    data["haltOnFailure"] = false;
    data["executionType"] = SERIAL_REALTIME;
    data["requests"] = std::move(requests);
    send_message(connection, 8, std::move(data));
    return await_reply(connection, [&](const json& message) { return read_obs_batch_reply(message, id, reads, ids); });
}

std::optional<std::vector<ObsOutcome>> read_obs_batch_reply(const json& message, std::string_view id,
                                                            const std::vector<ObsRead>& reads,
                                                            const std::vector<std::string>& ids) {
    const json& reply = member(message, "d");
    if (!has_op(message, 9) || !has_request_id(reply, id)) return std::nullopt;
    const json& results = member(reply, "results");
    if (!results.is_array()) throw ObsTransportError("obs_batch_malformed");
    // One slot per read, empty until its result turns up. `ids` and `reads` must have the same
    // length and order, since a position found in one indexes the other.
    std::vector<std::optional<ObsOutcome>> found(reads.size());
    for (const json& result : results) {
        const json& result_id = member(result, "requestId");
        const auto at =
            result_id.is_string() ? std::find(ids.begin(), ids.end(), result_id.get<std::string>()) : ids.end();
        // Rejects an unknown or non-string id, and a second result for a read already answered.
        // The end test comes first because it guards the index.
        if (at == ids.end() || found[at - ids.begin()]) throw ObsTransportError("obs_batch_malformed");
        const ObsRead& read = reads[at - ids.begin()];
        // A failure is stored with its own read, so one refused read does not cost the caller the
        // others.
        try {
            found[at - ids.begin()] = ObsOutcome{result_data(result, read.type, read.fields), nullptr};
        } catch (const Error&) {
            found[at - ids.begin()] = ObsOutcome{json(), std::current_exception()};
        }
    }
    std::vector<ObsOutcome> outcomes;
    // Walking the slots restores the order of `reads`: results arriving as -2, -0, -1 come out as
    // 0, 1, 2. If -1 never came, slot 1 is empty and the whole batch fails.
    for (auto& outcome : found) {
        if (!outcome) throw ObsTransportError("obs_batch_incomplete");
        outcomes.push_back(std::move(*outcome));
    }
    return outcomes;
}

ObsRequestError obs_request_error(std::string type, int code, std::string resource) {
    // Composed before `type` and `resource` are moved into the error below. Type
    // "GetInputSettings", code 600 and resource "Cam" give "OBS отклонил GetInputSettings: 600 —
    // источник «Cam»".
    std::string text = "OBS отклонил " + type + ": " + std::to_string(code);
    if (!resource.empty()) text += " — источник «" + resource + "»";
    return ObsRequestError(text, std::move(type), code, std::move(resource));
}

}  // namespace lumarest
