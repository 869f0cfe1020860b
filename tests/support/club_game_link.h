#pragma once
// A game link as the program wires it to the club (a graphics session over the backend transport),
// with an in-memory credential store, for the tests and benchmarks that follow the club simulator's
// game. Whoever uses it links lumarest_game.

#include <filesystem>
#include <memory>
#include <string>

#include "credentials/credential_store.h"
#include "game/backend_transport.h"
#include "game/graphics_session.h"
#include "support/fake_credential_backend.h"

namespace lumarest::testing {

// Its files under `root`; it publishes and posts nowhere: callers take the states through on_state.
inline std::unique_ptr<GraphicsSession> club_game_link(const std::string& origin, const std::filesystem::path& root) {
    BackendTransportOptions transport;
    transport.credentials = CredentialStore(std::make_shared<FakeCredentialBackend>());
    GraphicsSession::Parts parts;
    parts.transport = std::make_shared<BackendTransport>(origin, GRAPHICS_ACCOUNT, transport);
    parts.credentials = transport.credentials;
    return std::make_unique<GraphicsSession>(
        root, [](const json&) {}, [](const std::string&) {}, json::object(), parts);
}

}  // namespace lumarest::testing
