// The Secret Service backend when the keyring daemon that owns the service is replaced by another
// while the program runs (a crashed daemon is started again the same way). run_with_keyring.sh
// starts the first daemon; the test stops the one it started itself.
#include <chrono>
#include <optional>
#include <string>

#include <QProcess>

#include <gtest/gtest.h>

#include "core/files.h"
#include "credentials/secret_service_backend.h"
#include "support/eventually.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;

// The unique bus name that owns the Secret Service now, or empty when none does.
std::string service_owner() {
    QProcess owner;
    owner.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"), QStringLiteral("/"),
                 QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.GetNameOwner"),
                 QStringLiteral("org.freedesktop.secrets")});
    if (!owner.waitForFinished(10000) || owner.exitCode() != 0) return {};
    return owner.readAllStandardOutput().trimmed().toStdString();
}

TEST(ReplacedKeyring, CallsReachTheDaemonThatOwnsTheServiceNow) {
    const std::unique_ptr<CredentialBackend> backend = make_secret_service_backend();
    const std::string account = "lumarest-test-" + random_hex(12);
    backend->write(account, "kept-token");
    ASSERT_EQ(backend->read(account), "kept-token");
    const std::string first = service_owner();
    ASSERT_FALSE(first.empty());

    // A new daemon on the same keyring files, unlocked with the same password, takes the service over.
    // It finds the first one through its control folder, which is not in this process's environment.
    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GNOME_KEYRING_CONTROL"),
                       environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/keyring"));
    daemon.setProcessEnvironment(environment);
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--replace"), QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                  QStringLiteral("--components=secrets")});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    daemon.write("throwaway");
    ASSERT_TRUE(daemon.waitForBytesWritten(10000));
    daemon.closeWriteChannel();
    std::string now = first;
    testing::eventually(
        [&] {
            now = service_owner();
            return now != first && !now.empty();
        },
        20s, 50ms);
    ASSERT_NE(now, first) << "the second daemon did not take the service over";
    ASSERT_FALSE(now.empty());

    // One call may still go to the old owner and fail; the calls after it reach the new one.
    const auto read = [&]() -> std::optional<std::string> {
        try {
            return backend->read(account);
        } catch (const CredentialBackendError&) {
            return std::nullopt;
        }
    };
    std::optional<std::string> found = read();
    if (!found) found = read();
    EXPECT_EQ(found, "kept-token");
    EXPECT_NO_THROW(backend->remove(account));
    EXPECT_EQ(read(), std::nullopt);

    daemon.kill();
    daemon.waitForFinished(10000);
}

}  // namespace
}  // namespace lumarest
