// Linux desktop: the Secret Service through libsecret, items named like the macOS keychain items
// (attributes "service" = SERVICE and "account", label SERVICE) in the default collection.
#include "credentials/secret_service_backend.h"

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

// libsecret keeps one proxy of the Secret Service for the process and drops it when the service's
// name goes away, but it watches the name on the main context of the call that made the proxy: one
// of ours, never run again. A service that ended (a keyring daemon that crashed or was replaced)
// would be asked at its old address for ever, so after a failed call the next one makes a new proxy.
[[noreturn]] void fail(const std::string& text, int code) {
    secret_service_disconnect();
    throw CredentialBackendError(text, code);
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    [[noreturn]] void raise(const char* what) const { fail(std::string(what) + ": " + error->message, error->code); }
};

// One asynchronous libsecret call run on a main context of the calling thread (as the library's own
// blocking calls do), cancelled when the time limit has passed: a cancelled call dismisses its unlock
// prompt and finishes with G_IO_ERROR_CANCELLED. After a prompt that another client left open, libsecret
// may never finish the call; it is then given up ABANDON_AFTER the cancellation. Its callback can no
// longer run, since nothing iterates the context again, so the call's state may go.
class LimitedCall {
public:
    static constexpr std::chrono::seconds ABANDON_AFTER{5};

    explicit LimitedCall(std::chrono::milliseconds limit)
        : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        arm(limit, &LimitedCall::cancel);
    }
    ~LimitedCall() {
        g_source_destroy(timer_);
        g_source_unref(timer_);
        if (result_) g_object_unref(result_);
        g_object_unref(cancellable_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    LimitedCall(const LimitedCall&) = delete;
    LimitedCall& operator=(const LimitedCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    static void finished(GObject*, GAsyncResult* result, gpointer call) {
        static_cast<LimitedCall*>(call)->result_ = G_ASYNC_RESULT(g_object_ref(result));
    }
    // Runs the context until the call has finished; the result for its _finish function. Fails with
    // `what` when the call was given up.
    GAsyncResult* result(const char* what) {
        while (!result_ && !abandoned_) g_main_context_iteration(context_, TRUE);
        if (!result_) fail(std::string(what) + ": the Secret Service did not answer", 0);
        return result_;
    }

private:
    void arm(std::chrono::milliseconds delay, GSourceFunc fire) {
        if (timer_) {
            g_source_destroy(timer_);
            g_source_unref(timer_);
        }
        timer_ = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(timer_, fire, this, nullptr);
        g_source_attach(timer_, context_);
    }
    static gboolean cancel(gpointer self) {
        auto* call = static_cast<LimitedCall*>(self);
        g_cancellable_cancel(call->cancellable_);
        call->arm(ABANDON_AFTER, &LimitedCall::abandon);
        return G_SOURCE_REMOVE;
    }
    static gboolean abandon(gpointer self) {
        static_cast<LimitedCall*>(self)->abandoned_ = true;
        return G_SOURCE_REMOVE;
    }

    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* timer_ = nullptr;
    GAsyncResult* result_ = nullptr;
    bool abandoned_ = false;
};

const std::string service_text(SERVICE);

class SecretServiceBackend : public CredentialBackend {
public:
    explicit SecretServiceBackend(std::chrono::milliseconds time_limit) : time_limit_(time_limit) {}

    Kind kind() const override { return Kind::keychain; }

    std::optional<std::string> read(const std::string& name) override {
        LimitedCall call(time_limit_);
        secret_password_lookup(token_schema(), call.cancellable(), &LimitedCall::finished, &call, "service",
                               service_text.c_str(), "account", name.c_str(), nullptr);
        ErrorHolder failure;
        gchar* found = secret_password_lookup_finish(call.result("secret lookup failed"), &failure.error);
        if (failure.error) failure.raise("secret lookup failed");
        if (!found) return std::nullopt;
        std::string result(found);
        secret_password_free(found);
        return result;
    }

    void write(const std::string& name, std::string_view secret) override {
        const std::string password(secret);
        LimitedCall call(time_limit_);
        secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, service_text.c_str(), password.c_str(),
                              call.cancellable(), &LimitedCall::finished, &call, "service", service_text.c_str(),
                              "account", name.c_str(), nullptr);
        ErrorHolder failure;
        const gboolean stored = secret_password_store_finish(call.result("secret store failed"), &failure.error);
        if (failure.error) failure.raise("secret store failed");
        if (!stored) fail("secret store failed", 0);
    }

    void remove(const std::string& name) override {
        LimitedCall call(time_limit_);
        secret_password_clear(token_schema(), call.cancellable(), &LimitedCall::finished, &call, "service",
                              service_text.c_str(), "account", name.c_str(), nullptr);
        ErrorHolder failure;
        secret_password_clear_finish(call.result("secret clear failed"), &failure.error);
        if (failure.error) failure.raise("secret clear failed");
    }

private:
    std::chrono::milliseconds time_limit_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend(std::chrono::milliseconds time_limit) {
    return std::make_unique<SecretServiceBackend>(time_limit);
}

std::unique_ptr<CredentialBackend> make_platform_backend() {
    return make_secret_service_backend();
}

}  // namespace lumarest
