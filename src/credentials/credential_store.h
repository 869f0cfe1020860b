#pragma once
// The device token and the program's other secrets in the operating system's credential store of
// the current user. Kept free of Qt so that the Windows build of the Qt-free pieces compiles it.
//
// Two kinds of store, each with its own rules and error codes:
//   Credential Manager (Windows): generic credentials "Ravelto Broadcast/{namespace}/{account}",
//     namespaces "device" (tokens) and "application" (other secrets);
//   keychain (macOS keychain, Secret Service on Linux): items of SERVICE and the account, tokens only.
// A platform with neither refuses every token operation with "unsupported_credential_platform".

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumarest {

// Largest secret in UTF-8 bytes (the largest blob of a Windows generic credential).
inline constexpr std::size_t MAX_SECRET_BYTES = 2560;
inline constexpr std::size_t MAX_ACCOUNT_LENGTH = 100;
// The keychain service of token items.
inline constexpr std::string_view SERVICE = "Ravelto Broadcast Local Pilot Device";
// The Windows credentials' user name and the first part of their target names.
inline constexpr std::string_view CREDENTIAL_USER_NAME = "Ravelto Broadcast";
inline constexpr std::string_view DEVICE_NAMESPACE = "device";
inline constexpr std::string_view APPLICATION_NAMESPACE = "application";

// A failure reported by the system store itself; `code` is the platform's own (GetLastError,
// OSStatus, GError code).
class CredentialBackendError : public std::runtime_error {
public:
    CredentialBackendError(const std::string& what, long error_code) : std::runtime_error(what), code(error_code) {}
    long code;
};

// The operating system's store, reached by one name per secret: the target name on Windows, the
// account of a SERVICE item on keychains. Backends only talk to their store; validation and error
// codes live in CredentialStore.
class CredentialBackend {
public:
    enum class Kind { credential_manager, keychain };

    virtual ~CredentialBackend() = default;
    virtual Kind kind() const = 0;
    // The stored bytes, or none when nothing is stored under `name`.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Creates the secret or replaces the one stored under `name`.
    virtual void write(const std::string& name, std::string_view secret) = 0;
    // Removes the secret; nothing stored under `name` counts as success.
    virtual void remove(const std::string& name) = 0;
};

// The store of this platform, or null on a platform without one. Defined by the platform file.
std::unique_ptr<CredentialBackend> make_platform_backend();

// The target name "Ravelto Broadcast/{namespace}/{account}". Fails with ValueError
// "invalid_credential_account" or "invalid_credential_namespace".
std::string target(std::string_view account, std::string_view name_space = DEVICE_NAMESPACE);

// The rules of one store over its backend. Keeps no state between calls; safe from any thread
// as far as the backend is.
class CredentialStore {
public:
    // A null backend is a platform without a credential store.
    explicit CredentialStore(std::shared_ptr<CredentialBackend> backend);

    // Fails with "unsupported_credential_platform" on a platform without a store, as every token
    // operation there does; asks the store nothing, so it never waits.
    void check_available() const;

    // The token, or none when nothing is stored.
    std::optional<std::string> read_token(const std::string& account) const;
    // Stores the token and reads it back.
    void save_token(const std::string& account, const std::string& token) const;
    // Afterwards nothing is stored under the account.
    void delete_token(const std::string& account) const;

    // Whether the store keeps secrets other than tokens (the "application" namespace): only the
    // Windows Credential Manager does.
    bool keeps_application_secrets() const;
    // Namespaced secrets of the Credential Manager; on other stores they fail like the tokens of
    // an unsupported platform.
    std::optional<std::string> read_secret(std::string_view account,
                                           std::string_view name_space = APPLICATION_NAMESPACE) const;
    void save_secret(std::string_view account, const std::string& secret,
                     std::string_view name_space = APPLICATION_NAMESPACE) const;
    void delete_secret(std::string_view account, std::string_view name_space = APPLICATION_NAMESPACE) const;

private:
    CredentialBackend& manager() const;
    std::optional<std::string> keychain_read(const std::string& account) const;

    std::shared_ptr<CredentialBackend> backend_;
};

// The store of this computer, with a fresh platform backend.
CredentialStore platform_credential_store();

// The token store of this computer: each call opens the platform's store and releases it.
std::optional<std::string> read_token(const std::string& account);
void save_token(const std::string& account, const std::string& token);
void delete_token(const std::string& account);

}  // namespace lumarest
