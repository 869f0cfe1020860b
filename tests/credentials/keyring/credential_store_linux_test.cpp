// The Secret Service backend against a real gnome-keyring-daemon; run_with_keyring.sh starts it.
#include "credentials/credential_store.h"

#include <QProcess>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"

namespace lumarest {
namespace {

// What `secret-tool`, an independent Secret Service client, finds for the account.
std::optional<std::string> lookup_with_secret_tool(const std::string& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                               QString::fromUtf8(SERVICE.data(), qsizetype(SERVICE.size())),
                                               QStringLiteral("account"), QString::fromStdString(account)});
    // A timeout is recorded as a test failure but does not stop the helper.
    EXPECT_TRUE(tool.waitForFinished(10000));
    // Any nonzero exit counts as "not found", so a lookup that failed for another reason looks the
    // same as an absent item.
    if (tool.exitCode() != 0) return std::nullopt;
    // The output is compared untrimmed, so stray whitespace stored with the token would show up as
    // a mismatch.
    return tool.readAllStandardOutput().toStdString();
}

class SecretServiceStore : public ::testing::Test {
protected:
    // A fresh account per test, so runs never see each other's items.
    std::string account = "lumarest-test-" + random_hex(12);
    // Runs after failed tests too, and is harmless when nothing was saved because deleting an
    // absent token succeeds.
    void TearDown() override { delete_token(account); }
};

TEST_F(SecretServiceStore, TokenRoundTripsUnderServiceAndAccount) {
    EXPECT_EQ(read_token(account), std::nullopt);
    save_token(account, "token-1");
    EXPECT_EQ(read_token(account), "token-1");
    EXPECT_EQ(lookup_with_secret_tool(account), "token-1");
    save_token(account, "token-2");  // replaces the item
    EXPECT_EQ(read_token(account), "token-2");
    delete_token(account);
    EXPECT_EQ(read_token(account), std::nullopt);
    // The independent client confirms that the item is gone, not merely hidden from the program's
    // own read.
    EXPECT_EQ(lookup_with_secret_tool(account), std::nullopt);
}

TEST_F(SecretServiceStore, LongAndCyrillicTokens) {
    std::string cyrillic;
    for (int i = 0; i < 1000; ++i) cyrillic += "Ж";
    // The first token is exactly at the limit, the second 2,000 bytes of two-byte letters; the
    // second save replaces the first.
    for (const std::string& token : {std::string(MAX_SECRET_BYTES, 't'), cyrillic}) {
        save_token(account, token);
        EXPECT_EQ(read_token(account), token);
    }
}

TEST_F(SecretServiceStore, DeletingWhatWasNeverSavedSucceeds) {
    delete_token(account);
    EXPECT_EQ(read_token(account), std::nullopt);
}

TEST_F(SecretServiceStore, AccountsAreSeparate) {
    // The name extends the fixture's account, so a lookup by prefix would mix the two up. TearDown
    // removes only the fixture's account, so the test has to delete this one itself.
    const std::string other = account + "-other";
    save_token(account, "mine");
    save_token(other, "theirs");
    delete_token(other);
    EXPECT_EQ(read_token(account), "mine");
    EXPECT_EQ(read_token(other), std::nullopt);
}

}  // namespace
}  // namespace lumarest
