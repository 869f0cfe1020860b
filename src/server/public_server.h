#pragma once
// The overlay server: a read-only HTTP/1.0 server on 127.0.0.1 that serves the files of registered
// designs and the current public overlay state to the OBS browser source. Every request must carry
// the capability in its path. The program feeds it through these methods, never through HTTP.
//
// Lock: one mutex guards the routes and the active revision (the `loaded` flag is atomic), held for
// bookkeeping only (never across a file read or a commit action), since every request takes it; `state` and its
// JSON text are one snapshot behind a lock of its own. Lock order: design store, then OBS client,
// then this server.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "server/http_listener.h"
#include "server/server_reply.h"

namespace lumarest {

inline constexpr std::size_t MAX_REVISIONS = 8;
inline constexpr std::string_view BUNDLED_REVISION = "bundled";

class PublicServer {
public:
    // Registers the design in `directory` under `revision` (with `names`, or the core files), then
    // serves on 127.0.0.1 at a port that the system picks. Fails as `register_design` does, or with
    // ConnectionError when the port cannot be bound.
    explicit PublicServer(const std::filesystem::path& directory,
                          const std::string& revision = std::string(BUNDLED_REVISION),
                          const std::optional<std::vector<std::string>>& names = std::nullopt,
                          const ServerLimits& limits = {});
    ~PublicServer();
    PublicServer(const PublicServer&) = delete;
    PublicServer& operator=(const PublicServer&) = delete;

    const std::string& capability() const { return capability_; }
    int port() const { return port_; }
    // The page address of `revision`; whether it is registered is not checked.
    std::string url_for(std::string_view revision) const;
    // The page address of the active revision.
    std::string url() const;

    // Loads a copy of a design's files (`names`, or the core files) under `revision`. Registering
    // identical content again changes nothing. Returns `url_for(revision)`, or nothing while the
    // server is still being constructed. Fails with ValueError (bad file set, too large),
    // RuntimeError (ninth revision, same revision with other content) or filesystem_error.
    std::optional<std::string> register_design(const std::filesystem::path& directory, const std::string& revision,
                                               const std::optional<std::vector<std::string>>& names = std::nullopt);
    // Makes a registered revision the active one; fails with RuntimeError otherwise.
    void activate(const std::string& revision);
    // Switches to `revision` only while no file has been served: runs `commit`, then switches and
    // returns true; returns false without running it once a file was served. An error of `commit`
    // reaches the caller and leaves the active revision as it was. Requests are answered while
    // `commit` runs (it writes to the disk); a page loaded meanwhile got the revision its address
    // names, as one loaded right after the switch would. Callers serialise switches (the design
    // store's lock).
    bool activate_before_load(const std::string& revision, const std::function<void()>& commit);

    // Replaces the served state with a snapshot of `state`, written as JSON text here once for every
    // request that reads it. Fails with ValueError for a state that cannot be written (not UTF-8,
    // not finite), leaving the served state as it was.
    void publish(json state);
    std::shared_ptr<const json> state() const;
    bool loaded() const;

    // Stops serving: the listener closes and its thread is joined for at most one second.
    void close();

    // The reply to one request; what every connection of the listener sends.
    ServerReply respond(std::string_view method, std::string_view target);

private:
    struct Shared;

    const std::string capability_;
    int port_ = 0;
    // What the serving thread reads; shared with it so that a thread that misses its join cannot
    // outlive the data it answers from.
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<HttpListener> listener_;
};

}  // namespace lumarest
