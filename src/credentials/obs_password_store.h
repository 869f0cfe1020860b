#pragma once
// The OBS WebSocket password in the credential store. Only the Windows Credential Manager keeps it;
// elsewhere it reads as the empty text and saving does nothing.

#include <string>
#include <string_view>

#include "credentials/credential_store.h"

namespace lumarest::obs_password_store {

// The account of the password in the "application" namespace.
inline constexpr std::string_view ACCOUNT = "obs-websocket-password";

// The stored password, or the empty text when none is stored.
std::string read_saved_password(const CredentialStore& store = platform_credential_store());
// Saves a non-empty password; the empty text deletes the stored one.
void save_password(const std::string& password, const CredentialStore& store = platform_credential_store());

}  // namespace lumarest::obs_password_store
