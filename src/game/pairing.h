#pragma once
// Pairing with the club: the connection code that the operator enters in the club's web cabinet,
// its approval, and what an approval leaves behind: the device token in the credential store (never
// on the disk) and the pairing configuration "game.json" in the storage root ({}, {"clubId": …} or
// the older {"gameId": …}), from which the connection-state endpoint follows.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_text.h"
#include "credentials/credential_store.h"

namespace lumarest {

class BackendTransport;

// The credential account of the device token.
inline constexpr const char* GRAPHICS_ACCOUNT = "graphics-only-device";

class Pairing {
public:
    using Say = std::function<void(const std::string& text)>;
    // Whether stop or re-pair was asked for: the answer of a request under way then is dropped.
    using Interrupted = std::function<bool()>;

    // Reads "game.json" in `root` (missing: not paired); fails with ValueError when it is not JSON.
    Pairing(std::filesystem::path root, std::shared_ptr<BackendTransport> transport, CredentialStore credentials);

    // The connection-state endpoint; none while the transport holds no token or the configuration
    // has neither a `clubId` nor a `gameId` that is non-empty and non-zero. The club's wins.
    std::optional<std::string> connection_path() const;

    // One step: asks for a code unless one is held (saying it), then polls its approval. Not yet
    // approved, it says the code again; approved, it stores the device token, gives it to the
    // transport, writes the configuration and says so. Fails with the request's error, or with
    // ValueError for an incomplete answer; nothing is stored then.
    void step(const Interrupted& interrupted, const Say& say);

    // The backend no longer knows the held code: the next step asks for a new one.
    void forget_code();

    // A re-pair: no token in the transport (the stored one stays until a new pairing replaces it),
    // no code, and "{}" in memory and on the disk.
    void unpair();

private:
    std::filesystem::path root_;
    std::shared_ptr<BackendTransport> transport_;
    CredentialStore credentials_;
    json config_;
    std::optional<json> code_;  // the backend's answer to the last pairing request
};

}  // namespace lumarest
