#pragma once
// The club's own pictures (standby and night covers) as verified files that OBS can show. The
// backend publishes them as immutable JPEG files whose address ends in their SHA-256; one
// background worker downloads the picture that is wanted now, checks its size, signature and
// digest, and keeps it as "{digest}.jpg" in "artwork-cache" in the storage root. Nothing else is
// fetched, no credentials are sent, and OBS is never called from here.
//
//   ArtworkCache cache(root, backend_origin, [](const std::string&, const std::string&) {}, fallback);
//   if (auto digest = cache.request(url)) show(cache.directory() / (*digest + ".jpg"));
//
// `request` never blocks on the network: it records the wish and wakes the worker, and a later
// call answers the digest once the picture is verified. A cached picture is never deleted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QSslConfiguration>

#include "core/clock.h"
#include "core/http_client.h"
#include "core/json_text.h"

namespace lumarest {

class WorkerThread;

class ArtworkCache {
public:
    // The path that a picture address must have, matched in full; the digest is captured.
    static constexpr std::string_view ASSET = "/assets/broadcast-covers/[0-9a-f-]{36}/([0-9a-f]{64})\\.jpg";
    static constexpr std::int64_t LIMIT = 8388608;  // largest picture, in bytes
    static constexpr int BUDGET = 100;              // pictures in the folder beyond which none is downloaded
    static constexpr double RETRY_SECONDS = 15.0;   // a failed picture is tried again after this
    static constexpr double LOOK_SECONDS = 1.0;     // an idle worker looks for work at least this often
    static constexpr double TIMEOUT = 3.0;          // seconds for one download
    static constexpr const char* DIRECTORY = "artwork-cache";
    // The built-in waiting image, inside the built-in design folder.
    static constexpr const char* FALLBACK = "assets/waiting-fallback.jpg";
    static constexpr const char* CACHED = "artwork-cached";
    static constexpr const char* UNAVAILABLE = "artwork-cache-unavailable";

    // Told of each download's outcome (CACHED or UNAVAILABLE) with the digest; runs on the worker.
    using Journal = std::function<void(const std::string& event, const std::string& hash)>;

    struct Options {
        // Monotonic seconds for the retry times, read whenever the worker looks for work and when
        // a download fails; default: the system's monotonic clock. Downloads keep real time.
        MonotonicClock clock;
        // TLS settings of the downloads; default: the platform's client settings and trust store.
        std::optional<QSslConfiguration> tls;
        // Which proxy a download takes; default: the environment, then the system's settings.
        ProxyResolver proxy;
    };

    // Makes "artwork-cache" in `root` if missing (`root` itself must exist; fails with
    // std::filesystem::filesystem_error otherwise). `fallback_file` is the built-in waiting image.
    ArtworkCache(const std::filesystem::path& root, std::string backend, Journal journal,
                 std::optional<std::filesystem::path> fallback_file = std::nullopt, Options options = {});
    // Closes; the worker is not waited for.
    ~ArtworkCache();
    ArtworkCache(const ArtworkCache&) = delete;
    ArtworkCache& operator=(const ArtworkCache&) = delete;

    // The picture's digest, or none when `address` is not a text naming a picture on `backend`:
    // its path matches ASSET, its scheme and network location (as written) are the backend's, it
    // has no query, fragment or user information, and it is https, or http to 127.0.0.1 or
    // localhost.
    static std::optional<std::string> asset_hash(const json& address, std::string_view backend);

    const std::filesystem::path& directory() const;
    // The backend origin as given; relative picture references resolve against it.
    const std::string& backend() const;

    // Makes `address` the one wanted picture (an unacceptable or missing address cancels the
    // wish), starts the worker on the first acceptable one, and answers the digest if that picture
    // has been verified during this run. Any thread.
    std::optional<std::string> request(const std::optional<std::string>& address);

    // The digest of the built-in waiting image, copied into the folder when missing or damaged
    // there (regardless of the budget), or none when that image is missing, a link, too large or
    // not a JPEG. Runs on the caller's thread without network; does not count as verified.
    std::optional<std::string> standby_fallback();

    // Stops the worker without waiting for it: a download in progress finishes, then the worker
    // ends. Later requests record their wish but start no worker.
    void close();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::optional<std::filesystem::path> fallback_file_;
    std::unique_ptr<WorkerThread> thread_;
};

}  // namespace lumarest
