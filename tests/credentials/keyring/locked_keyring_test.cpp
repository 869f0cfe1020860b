// The Secret Service backend on a locked keyring whose unlock prompt nobody answers: the desktop's
// prompter waits on the display of the test's X server. run_with_keyring.sh starts the keyring.
#include <chrono>

#include <QProcess>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "credentials/secret_service_backend.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;

QStringList secret_tool_arguments(const char* action, const std::string& account) {
    return {QString::fromLatin1(action), QStringLiteral("service"),
            QString::fromUtf8(SERVICE.data(), qsizetype(SERVICE.size())), QStringLiteral("account"),
            QString::fromStdString(account)};
}

class LockedKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An item stored while the keyring is open, then the default collection locked.
        QProcess store;
        QStringList arguments = secret_tool_arguments("store", stored_account);
        arguments.insert(1, QStringLiteral("--label=stored"));
        store.start(QStringLiteral("secret-tool"), arguments);
        store.write("stored-token");
        store.closeWriteChannel();
        ASSERT_TRUE(store.waitForFinished(30000));
        ASSERT_EQ(store.exitCode(), 0) << store.readAllStandardError().toStdString();
        QProcess lock;
        lock.start(QStringLiteral("gdbus"),
                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                    QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                    QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                    QStringLiteral("['/org/freedesktop/secrets/aliases/default']")});
        ASSERT_TRUE(lock.waitForFinished(30000));
        ASSERT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();
    }

    static inline const std::string stored_account = "lumarest-test-" + random_hex(12);
    std::shared_ptr<CredentialBackend> backend{make_secret_service_backend(2s)};
};

// The fixture holds: a client without a time limit is still waiting for the prompt long after the
// backend's limit.
TEST_F(LockedKeyring, UnlimitedClientWaitsForThePrompt) {
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"), secret_tool_arguments("lookup", stored_account));
    ASSERT_TRUE(lookup.waitForStarted(10000));
    EXPECT_FALSE(lookup.waitForFinished(10000)) << "secret-tool ended: " << lookup.readAllStandardError().toStdString();
    lookup.kill();
    lookup.waitForFinished(10000);
}

// Each call ends: a write fails, a read finds nothing (libsecret reports a prompt that was dismissed
// as nothing found, a cancelled one as an error) and a removal ends either way. The unlimited lookup
// above left its prompt open, so the first call here meets that one.
TEST_F(LockedKeyring, EveryCallEndsOnceTheLimitHasPassed) {
    const auto read_or_none = [&](const std::string& account) -> std::optional<std::string> {
        try {
            return backend->read(account);
        } catch (const CredentialBackendError&) {
            return std::nullopt;
        }
    };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(read_or_none(stored_account), std::nullopt);
        EXPECT_THROW(backend->write(stored_account, "other-token"), CredentialBackendError);
        EXPECT_THROW(backend->write("lumarest-test-" + random_hex(12), "new-token"), CredentialBackendError);
        try {
            backend->remove(stored_account);
        } catch (const CredentialBackendError&) {
        }
    }
}

TEST_F(LockedKeyring, TokenStoreRefusesToSave) {
    const CredentialStore store(backend);
    EXPECT_TRUE(testing::fails_with<RuntimeError>([&] { store.save_token(stored_account, "other-token"); },
                                                  "secure_store_verification_failed"));
    EXPECT_EQ(store.read_token(stored_account), std::nullopt);
}

}  // namespace
}  // namespace lumarest
