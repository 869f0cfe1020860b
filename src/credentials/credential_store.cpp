/*
 * Puts one set of rules and error codes over whichever credential backend the platform supplies.
 * Token operations first check that a backend exists, then go either to the namespaced secret
 * functions or directly to the keychain, depending on its kind. The secret functions obtain their
 * backend through manager, which refuses both a missing store and a keychain. Backend errors are
 * turned into RuntimeError codes, except where a keychain lookup or removal absorbs them. A save
 * counts as done only once the value has been read back.
 */
#include "credentials/credential_store.h"

#include "core/errors.h"
#include "core/utf8.h"

namespace lumarest {

namespace {

bool is_account_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

std::string strip_ascii_space(const std::string& text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    // Text of nothing but space becomes an empty string, which still differs from none:
    // delete_token would see such an item as present.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

[[noreturn]] void unsupported() {
    throw RuntimeError("unsupported_credential_platform");
}

}  // namespace

std::string target(std::string_view account, std::string_view name_space) {
    // Accounts hold 1 to 100 characters from a set without "/", so an account can never add
    // another part to the target name.
    if (account.empty() || account.size() > MAX_ACCOUNT_LENGTH) throw ValueError("invalid_credential_account");
    for (char c : account)
        if (!is_account_character(c)) throw ValueError("invalid_credential_account");
    if (name_space != DEVICE_NAMESPACE && name_space != APPLICATION_NAMESPACE)
        throw ValueError("invalid_credential_namespace");
    std::string result(CREDENTIAL_USER_NAME);
    result += '/';
    result += name_space;
    result += '/';
    result += account;
    return result;
}

CredentialStore::CredentialStore(std::shared_ptr<CredentialBackend> backend) : backend_(std::move(backend)) {}

// The null test comes first, so a platform without a backend answers false here.
bool CredentialStore::keeps_application_secrets() const {
    return backend_ && backend_->kind() == CredentialBackend::Kind::credential_manager;
}

CredentialBackend& CredentialStore::manager() const {
    // This also covers a null backend, so the dereference below always has an object.
    if (!keeps_application_secrets()) unsupported();
    return *backend_;
}

std::optional<std::string> CredentialStore::read_secret(std::string_view account, std::string_view name_space) const {
    CredentialBackend& backend = manager();
    const std::string name = target(account, name_space);
    std::optional<std::string> blob;
    try {
        blob = backend.read(name);
    } catch (const CredentialBackendError&) {
        throw RuntimeError("credential_read_failed");
    }
    if (!blob) return std::nullopt;
    // The stored value may come from elsewhere, so it must meet the size and encoding rules again
    // before it is handed out.
    if (blob->size() > MAX_SECRET_BYTES) throw RuntimeError("credential_size_invalid");
    if (!is_valid_utf8(*blob)) throw ValueError("credential_not_utf8");
    return blob;
}

void CredentialStore::save_secret(std::string_view account, const std::string& secret,
                                  std::string_view name_space) const {
    CredentialBackend& backend = manager();
    // The size is checked before the names, so an oversized secret is reported as such.
    if (secret.empty() || secret.size() > MAX_SECRET_BYTES) throw ValueError("invalid_credential_size");
    // Built before the write, so a bad account or namespace throws with the store untouched.
    const std::string name = target(account, name_space);
    try {
        backend.write(name, secret);
    } catch (const CredentialBackendError&) {
        throw RuntimeError("credential_write_failed");
    }
    // A missing value compares unequal to any secret, so a write that left nothing behind fails
    // here too. Errors from the read itself keep read_secret's codes.
    if (read_secret(account, name_space) != secret) throw RuntimeError("credential_readback_failed");
}

void CredentialStore::delete_secret(std::string_view account, std::string_view name_space) const {
    CredentialBackend& backend = manager();
    const std::string name = target(account, name_space);
    try {
        backend.remove(name);
    } catch (const CredentialBackendError&) {
        throw RuntimeError("credential_delete_failed");
    }
}

// A keychain lookup that fails for any reason counts as nothing stored.
std::optional<std::string> CredentialStore::keychain_read(const std::string& account) const {
    // Dereferences the backend without a test, so callers run check_available first.
    try {
        auto found = backend_->read(account);
        if (!found) return std::nullopt;
        return strip_ascii_space(*found);
    } catch (const CredentialBackendError&) {
        return std::nullopt;
    }
}

void CredentialStore::check_available() const {
    if (!backend_) unsupported();
}

std::optional<std::string> CredentialStore::read_token(const std::string& account) const {
    check_available();
    // Tokens share the secret functions here but live in the device namespace, apart from the
    // default application one, so equal account names do not collide.
    if (backend_->kind() == CredentialBackend::Kind::credential_manager) return read_secret(account, DEVICE_NAMESPACE);
    return keychain_read(account);
}

void CredentialStore::save_token(const std::string& account, const std::string& token) const {
    check_available();
    if (backend_->kind() == CredentialBackend::Kind::credential_manager) {
        // Applies the size limit, the account rules and the read-back of save_secret; the keychain
        // path below passes the account on unchecked.
        save_secret(account, token, DEVICE_NAMESPACE);
        return;
    }
    try {
        backend_->write(account, token);
    } catch (const CredentialBackendError&) {
        throw RuntimeError("secure_store_verification_failed");
    }
    // The value read back has lost its surrounding ASCII space, so a token that begins or ends
    // with such space fails this comparison. A failed lookup reads as none and fails as well.
    if (keychain_read(account) != token) throw RuntimeError("secure_store_verification_failed");
}

void CredentialStore::delete_token(const std::string& account) const {
    check_available();
    if (backend_->kind() == CredentialBackend::Kind::credential_manager) {
        delete_secret(account, DEVICE_NAMESPACE);
        return;
    }
    // A failed removal is judged by what is left afterwards.
    try {
        backend_->remove(account);
    } catch (const CredentialBackendError&) {
    }
    // An item that is still readable is the failure, whether or not remove threw.
    if (keychain_read(account)) throw RuntimeError("secure_store_deletion_failed");
}

// Where the platform has no backend the pointer is null; building the store still succeeds, and
// its operations then refuse.
CredentialStore platform_credential_store() {
    return CredentialStore(make_platform_backend());
}

std::optional<std::string> read_token(const std::string& account) {
    return platform_credential_store().read_token(account);
}

void save_token(const std::string& account, const std::string& token) {
    platform_credential_store().save_token(account, token);
}

void delete_token(const std::string& account) {
    platform_credential_store().delete_token(account);
}

}  // namespace lumarest
