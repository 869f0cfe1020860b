#pragma once
// A WebSocket relay between the program and a real OBS that records the type of every request
// passing through, so tests can tell what was written and what was not.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    void clear();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lumarest::testing
