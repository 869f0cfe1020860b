#pragma once
// The Secret Service backend of Linux desktops, with the longest time one of its calls may take.

#include <chrono>
#include <memory>

#include "credentials/credential_store.h"

namespace lumarest {

// A call on a locked keyring waits for the desktop's prompt to unlock it. With nobody to answer that
// prompt (a locked keyring in a session without its owner) the call fails once this much time has passed.
inline constexpr std::chrono::seconds SECRET_SERVICE_TIME_LIMIT{60};

std::unique_ptr<CredentialBackend> make_secret_service_backend(
    std::chrono::milliseconds time_limit = SECRET_SERVICE_TIME_LIMIT);

}  // namespace lumarest
