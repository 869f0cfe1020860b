#pragma once
// A small HTTP proxy on 127.0.0.1, on a thread of its own, that records the head of every request
// it receives. A CONNECT request gets a tunnel to its target; any other request is answered by the
// proxy itself with 200 and {"proxied": true}. It checks no credentials: tests read what arrived.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/server_thread.h"
#include "support/test_http_server.h"

namespace lumarest::testing {

class RecordingProxy {
public:
    RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    quint16 port() const { return thread_.port(); }
    // "127.0.0.1:{port}", to put into a proxy URL.
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    std::vector<RecordedRequest> requests() const;

    // For the proxy's own thread.
    void record(RecordedRequest request);

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    int connections_ = 0;  // on the proxy's thread
    ServerThread thread_;  // last: stopped before the rest goes
};

}  // namespace lumarest::testing
