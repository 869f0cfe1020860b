#pragma once
// A WebSocket relay between the program and a real OBS that records every request passing through,
// alone or in a request batch, so tests can tell what was written and what was not. It can also cut
// the program's connection on purpose: right after a request reached OBS, instead of its answer
// coming back, or right before a request would have reached it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace lumarest::testing {

class ObsRelay {
public:
    explicit ObsRelay(int upstream_port);
    ~ObsRelay();
    ObsRelay(const ObsRelay&) = delete;
    ObsRelay& operator=(const ObsRelay&) = delete;

    int port() const { return port_; }
    std::vector<std::string> request_types() const;
    int count(std::string_view type) const;
    // The `d` of every request, in order (a batch's requests one by one).
    std::vector<json> requests() const;
    // How many request batches passed.
    int batches() const;
    void clear();
    // The next request of `type` is forwarded to OBS; when OBS answers it, the reply is dropped and
    // the program's connection is cut.
    void cut_after(std::string type);
    // The next message carrying a request of `type` is not forwarded: the program's connection is
    // cut instead, so OBS never sees it.
    void cut_before(std::string type);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lumarest::testing
