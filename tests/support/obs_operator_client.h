#pragma once
// The operator's own hand in OBS for tests against a real OBS: any obs-websocket request, outside
// the program's allow-lists (creating scenes, editing or removing sources behind its back).

#include <memory>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "obs/obs_connection.h"

namespace lumarest::testing {

class ObsOperatorClient {
public:
    // Connects and identifies; fails like the program's own connect step would.
    ObsOperatorClient(int port, const std::string& password);

    // The reply's responseData; OBS's refusal fails with ObsRequestError.
    json call(std::string_view type, const json& fields = json::object());
    // The status code of a refused request, or 100 when OBS carried it out.
    int status_of(std::string_view type, const json& fields = json::object());

private:
    std::shared_ptr<ObsConnection> connection_;
};

}  // namespace lumarest::testing
