// Linux desktop: the Secret Service through libsecret, items named like the macOS keychain items
// (attributes "service" = SERVICE and "account", label SERVICE) in the default collection.
#include "credentials/credential_store.h"

#include <libsecret/secret.h>

namespace lumarest {

namespace {

// The generic schema that `secret-tool` uses, so the items can be inspected with it.
SecretSchema make_token_schema() {
    SecretSchema schema{};  // zero-filled: the attribute list ends at the first empty name
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema* token_schema() {
    static const SecretSchema schema = make_token_schema();
    return &schema;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    [[noreturn]] void raise(const char* what) const {
        throw CredentialBackendError(std::string(what) + ": " + error->message, error->code);
    }
};

const std::string service_text(SERVICE);

class SecretServiceBackend : public CredentialBackend {
public:
    Kind kind() const override { return Kind::keychain; }

    std::optional<std::string> read(const std::string& name) override {
        ErrorHolder failure;
        gchar* found = secret_password_lookup_sync(token_schema(), nullptr, &failure.error, "service",
                                                   service_text.c_str(), "account", name.c_str(), nullptr);
        if (failure.error) failure.raise("secret lookup failed");
        if (!found) return std::nullopt;
        std::string result(found);
        secret_password_free(found);
        return result;
    }

    void write(const std::string& name, std::string_view secret) override {
        const std::string password(secret);
        ErrorHolder failure;
        const gboolean stored = secret_password_store_sync(
            token_schema(), SECRET_COLLECTION_DEFAULT, service_text.c_str(), password.c_str(), nullptr, &failure.error,
            "service", service_text.c_str(), "account", name.c_str(), nullptr);
        if (failure.error) failure.raise("secret store failed");
        if (!stored) throw CredentialBackendError("secret store failed", 0);
    }

    void remove(const std::string& name) override {
        ErrorHolder failure;
        secret_password_clear_sync(token_schema(), nullptr, &failure.error, "service", service_text.c_str(), "account",
                                   name.c_str(), nullptr);
        if (failure.error) failure.raise("secret clear failed");
    }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_platform_backend() {
    return std::make_unique<SecretServiceBackend>();
}

}  // namespace lumarest
