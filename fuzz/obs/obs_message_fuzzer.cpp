// Messages from obs-websocket through the message parser and the reply reader of one request.
// The first byte picks the request's fields; "{id}" in the rest stands for the request's id, so the
// fuzzer reaches past the id check.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json_values.h"
#include "fuzz_check.h"
#include "obs/obs_connection.h"
#include "obs/obs_protocol.h"

namespace {

using namespace lumarest;

// Contains no brace, so text put in place of "{id}" cannot form a new "{id}" and the loop in
// with_id ends.
constexpr const char* ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* TYPE = "GetSceneItemList";

// The sets exercise the choice in expected_resource: nothing to name, a scene only, an empty input
// name that must give way to the source, and null instead of an object.
const std::array<json, 4> FIELDS = {json::object(), json{{"sceneName", "Игра"}},
                                    json{{"inputName", ""}, {"sourceName", "Камера"}}, json(nullptr)};

std::string with_id(std::string text) {
    for (std::size_t at = text.find("{id}"); at != std::string::npos; at = text.find("{id}", at))
        text.replace(at, 4, ID);
    return text;
}

// The order of the keys is the rule: the first non-empty string wins. {"inputName": "",
// "sourceName": "Камера"} therefore gives "Камера", and null fields give an empty name.
std::string expected_resource(const json& fields) {
    for (const char* key : {"inputName", "sourceName", "sceneName"}) {
        const json& value = member(fields, key);
        if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
    }
    return {};
}

// The refusal's code as OBS sent it; 0 when there is none or it is no integer that fits.
int expected_code(const json& status) {
    const auto value = integer_of(member(status, "code"));
    // The range is tested before narrowing, so 2147483648 gives 0 and not a wrapped negative
    // number.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return 0;
    return int(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const json& fields = FIELDS[data[0] % FIELDS.size()];
    // The id goes in before parsing, so it can land in any string of the message, not only in
    // "requestId".
    const std::string text = with_id(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    json message;
    try {
        // A transport error with this one text is the only accepted failure; an exception of
        // another type leaves the function and stops the fuzzer.
        message = parse_obs_message(text);
    } catch (const ObsTransportError& error) {
        FUZZ_CHECK(std::string(error.what()) == "obs_message_not_json");
        return 0;
    }

    const json& reply = member(message, "d");
    const json& op = member(message, "op");
    // The integer test guards the conversion, so an "op" of 7.0 or "7" does not make the reply
    // ours.
    const bool ours = op.is_number_integer() && op.get<long long>() == 7 && member(reply, "requestId") == ID;
    const json& status = member(reply, "requestStatus");
    const json& result = member(status, "result");
    try {
        const std::optional<json> response = read_obs_reply(message, ID, TYPE, fields);
        // Someone else's message must give an empty optional and not an error; one of ours must
        // give a value or throw.
        FUZZ_CHECK(response.has_value() == ours);
        if (!response) return 0;
        FUZZ_CHECK(result == true && response->is_object());
        const json& sent = member(reply, "responseData");
        // A missing "responseData", or one that is not an object, reads as an empty object, so
        // success does not depend on it.
        FUZZ_CHECK(*response == (sent.is_object() ? sent : json::object()));
    } catch (const ObsRequestError& error) {
        // A refusal needs a "result" of exactly false; a missing one belongs to the malformed case
        // below.
        FUZZ_CHECK(ours && result == false);
        FUZZ_CHECK(error.request_type == TYPE && error.resource == expected_resource(fields));
        FUZZ_CHECK(error.code == expected_code(status));
        // With code 600 and the third field set this reads "OBS отклонил GetSceneItemList: 600 —
        // источник «Камера»"; without a resource the text ends after the code.
        std::string expected = std::string("OBS отклонил ") + TYPE + ": " + std::to_string(error.code);
        if (!error.resource.empty()) expected += " — источник «" + error.resource + "»";
        FUZZ_CHECK(error.what() == expected);
    } catch (const RuntimeError&) {
        // Handlers are tried in order, so a RuntimeError that is not a refusal aborts here before
        // the wider Error handler could accept it.
        FUZZ_CHECK(false);
    } catch (const Error& error) {
        // A reply with our id whose "result" is missing or not a boolean, such as 1, must be
        // reported as malformed.
        FUZZ_CHECK(ours && !result.is_boolean() && std::string(error.what()) == "obs_malformed_reply");
    }
    return 0;
}
