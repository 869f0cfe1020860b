/*
 * Connects and identifies in the constructor, then sends each request over that one connection,
 * waiting for its reply.
 */
#include "support/obs_operator_client.h"

#include "obs/obs_protocol.h"

namespace lumarest::testing {

ObsOperatorClient::ObsOperatorClient(int port, const std::string& password)
    : connection_(ObsConnection::open(port, OBS_TIMEOUT)) {
    identify_to_obs(*connection_, read_obs_hello(*connection_), password);
}

json ObsOperatorClient::call(std::string_view type, const json& fields) {
    return obs_exchange(*connection_, type, fields);
}

int ObsOperatorClient::status_of(std::string_view type, const json& fields) {
    // Only a refusal becomes a code; exceptions of other types still reach the caller.
    try {
        call(type, fields);
        return 100;
    } catch (const ObsRequestError& error) {
        return error.code;
    }
}

}  // namespace lumarest::testing
