/*
 * Both functions do nothing unless the store keeps application secrets, and an empty password is
 * held as a missing entry, so callers never handle an optional.
 */
#include "credentials/obs_password_store.h"

namespace lumarest::obs_password_store {

std::string read_saved_password(const CredentialStore& store) {
    if (!store.keeps_application_secrets()) return {};
    return store.read_secret(ACCOUNT).value_or(std::string());
}

void save_password(const std::string& password, const CredentialStore& store) {
    if (!store.keeps_application_secrets()) return;
    if (password.empty())
        store.delete_secret(ACCOUNT);
    else
        store.save_secret(ACCOUNT, password);
}

}  // namespace lumarest::obs_password_store
