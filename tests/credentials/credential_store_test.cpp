/*
 * Drives CredentialStore over a fake backend that can be told to fail, to store another value or
 * to keep an item on removal. The backend's kind decides the rules. A credential manager files
 * items under namespaced names, keeps application secrets too and gives each kind of failure its
 * own code. A keychain holds tokens under the bare account and judges saves and deletions by what
 * can be read afterwards. Without a backend, token operations refuse.
 */
#include "credentials/credential_store.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/expect_error.h"
#include "support/fake_credential_backend.h"

namespace lumarest {
namespace {

using testing::fails_with;
using testing::FakeCredentialBackend;
using Kind = CredentialBackend::Kind;

// Each letter takes two bytes in UTF-8, so cyrillic(1000) is 2,000 bytes long.
std::string cyrillic(std::size_t letters) {
    std::string text;
    for (std::size_t i = 0; i < letters; ++i) text += "Ж";
    return text;
}

TEST(CredentialTarget, AccountsAndNamespaces) {
    struct Case {
        std::string account;
        std::string name_space;
        const char* error;  // null: accepted
    };
    // The account may have 100 characters but not 101, and separators, spaces and non-ASCII
    // letters are refused. The slash matters because it divides the parts of the finished name.
    const Case cases[] = {
        {std::string(100, 'a'), "device", nullptr},
        {"Graphics.only_device-01", "application", nullptr},
        {std::string(101, 'a'), "device", "invalid_credential_account"},
        {"", "device", "invalid_credential_account"},
        {"two words", "device", "invalid_credential_account"},
        {"a/b", "device", "invalid_credential_account"},
        {"a\\b", "device", "invalid_credential_account"},
        {"ж", "device", "invalid_credential_account"},
        {"token", "tokens", "invalid_credential_namespace"},
        {"token", "", "invalid_credential_namespace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account + " in " + c.name_space);
        if (c.error)
            EXPECT_TRUE(fails_with<ValueError>([&] { target(c.account, c.name_space); }, c.error));
        else
            EXPECT_EQ(target(c.account, c.name_space), "Ravelto Broadcast/" + c.name_space + "/" + c.account);
    }
    // Without a namespace the target falls in "device", the one that tokens use.
    EXPECT_EQ(target("graphics-only-device"), "Ravelto Broadcast/device/graphics-only-device");
}

class CredentialManagerStore : public ::testing::Test {
protected:
    // The test and the store share one backend, so a test can inject faults and inspect raw items
    // behind the store's back. It is declared first because members are initialised in declaration
    // order and the store needs it.
    std::shared_ptr<FakeCredentialBackend> backend = std::make_shared<FakeCredentialBackend>(Kind::credential_manager);
    CredentialStore store{backend};
};

TEST_F(CredentialManagerStore, SecretsOfEveryAllowedSizeRoundTrip) {
    // The sizes are 1, 2,560 and 2,000 bytes. All go to one account, each replacing the last, so
    // the raw item checked after the loop is the Cyrillic one.
    for (const std::string& secret : {std::string("x"), std::string(MAX_SECRET_BYTES, 's'), cyrillic(1000)}) {
        store.save_secret("obs-websocket-password", secret);
        EXPECT_EQ(store.read_secret("obs-websocket-password"), secret);
    }
    EXPECT_EQ(backend->item("Ravelto Broadcast/application/obs-websocket-password"), cyrillic(1000));
}

TEST_F(CredentialManagerStore, SecretSizeIsCheckedBeforeTheNames) {
    // This has only 2,560 characters, yet it is one byte over: the limit counts bytes, not
    // letters.
    const std::string too_long = std::string(MAX_SECRET_BYTES - 1, 's') + "Ж";  // 2,561 bytes
    for (const std::string& secret : {std::string(), too_long}) {
        EXPECT_TRUE(fails_with<ValueError>([&] { store.save_secret("ok", secret); }, "invalid_credential_size"));
        // Size, account and namespace are all wrong here, and the size is the one reported.
        EXPECT_TRUE(fails_with<ValueError>([&] { store.save_secret("bad account", secret, "nowhere"); },
                                           "invalid_credential_size"));
    }
    EXPECT_TRUE(fails_with<ValueError>([&] { store.save_secret("bad account", "s"); }, "invalid_credential_account"));
    EXPECT_TRUE(fails_with<ValueError>([&] { store.read_secret("ok", "nowhere"); }, "invalid_credential_namespace"));
    // Every refusal above comes before the backend is asked to write.
    EXPECT_EQ(backend->writes(), 0);
}

TEST_F(CredentialManagerStore, MissingSecretReadsAsNoneAndDeletes) {
    EXPECT_EQ(store.read_secret("never-saved"), std::nullopt);
    // Deleting an absent secret must not throw, so callers need not check for it first.
    store.delete_secret("never-saved");
    store.save_secret("kept", "value");
    store.delete_secret("kept");
    EXPECT_EQ(store.read_secret("kept"), std::nullopt);
    EXPECT_EQ(backend->size(), 0u);
}

TEST_F(CredentialManagerStore, TokensLiveInTheDeviceNamespace) {
    store.save_token("graphics-only-device", "token-1");
    EXPECT_EQ(backend->item("Ravelto Broadcast/device/graphics-only-device"), "token-1");
    EXPECT_EQ(store.read_token("graphics-only-device"), "token-1");
    EXPECT_EQ(store.read_secret("graphics-only-device"), std::nullopt);  // not in "application"
    store.delete_token("graphics-only-device");
    EXPECT_EQ(store.read_token("graphics-only-device"), std::nullopt);
    EXPECT_TRUE(fails_with<ValueError>([&] { store.read_token("bad/account"); }, "invalid_credential_account"));
}

TEST_F(CredentialManagerStore, StoreFailuresHaveTheirCodes) {
    const std::string name = "Ravelto Broadcast/device/graphics-only-device";
    store.save_token("graphics-only-device", "old");

    // Each fault is cleared before the next one is set, so every error code is tied to a single
    // cause.
    backend->fail_writes(5);
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { store.save_token("graphics-only-device", "new"); }, "credential_write_failed"));
    EXPECT_EQ(backend->item(name), "old");  // a failed write leaves what was there
    backend->fail_writes(std::nullopt);

    // The write itself succeeds but leaves another value, which only reading the item back can
    // reveal.
    backend->store_instead("garbled");
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.save_token("graphics-only-device", "new"); },
                                         "credential_readback_failed"));
    backend->store_instead(std::nullopt);

    backend->fail_reads(5);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.read_token("graphics-only-device"); }, "credential_read_failed"));
    backend->fail_reads(std::nullopt);

    backend->fail_removes(5);
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { store.delete_token("graphics-only-device"); }, "credential_delete_failed"));
    backend->fail_removes(std::nullopt);

    // put() goes around the store's own size check, so an item of 2,561 bytes can exist and the
    // read has to refuse it.
    backend->put(name, std::string(MAX_SECRET_BYTES + 1, 'x'));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.read_token("graphics-only-device"); }, "credential_size_invalid"));
    backend->put(name, "\xff\xfe");
    // Bad encoding raises a ValueError, unlike the RuntimeError of the failures above, so a
    // handler for one does not cover the other.
    EXPECT_TRUE(fails_with<ValueError>([&] { store.read_token("graphics-only-device"); }, "credential_not_utf8"));
}

class KeychainStore : public ::testing::Test {
protected:
    std::shared_ptr<FakeCredentialBackend> backend = std::make_shared<FakeCredentialBackend>(Kind::keychain);
    CredentialStore store{backend};
};

TEST_F(KeychainStore, TokensAreItemsOfTheAccount) {
    store.save_token("graphics-only-device", "token-1");
    // The item is named by the account alone, with no namespace prefix.
    EXPECT_EQ(backend->item("graphics-only-device"), "token-1");
    EXPECT_EQ(store.read_token("graphics-only-device"), "token-1");
    store.delete_token("graphics-only-device");
    EXPECT_EQ(store.read_token("graphics-only-device"), std::nullopt);
    store.delete_token("graphics-only-device");  // nothing there: still fine
}

TEST_F(KeychainStore, ReadsTrimSpaceAndTreatFailuresAsNothingStored) {
    backend->put("a", "  token-1\n");
    EXPECT_EQ(store.read_token("a"), "token-1");
    // Unlike the credential manager, a failing keychain read does not throw, so a caller cannot
    // tell it from an empty one.
    backend->fail_reads(-25300);
    EXPECT_EQ(store.read_token("a"), std::nullopt);
}

TEST_F(KeychainStore, SaveIsVerified) {
    // A failed write has no code of its own here: it ends in the same verification error as a
    // wrong stored value.
    backend->fail_writes(-25299);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.save_token("a", "t"); }, "secure_store_verification_failed"));
    backend->fail_writes(std::nullopt);
    backend->store_instead("other");
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.save_token("a", "t"); }, "secure_store_verification_failed"));
    backend->store_instead(std::nullopt);
    // A token with surrounding space reads back trimmed, so it cannot be verified.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.save_token("a", " t"); }, "secure_store_verification_failed"));
}

TEST_F(KeychainStore, DeletionIsJudgedByWhatRemains) {
    backend->put("a", "t");
    backend->fail_removes(-25244);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.delete_token("a"); }, "secure_store_deletion_failed"));
    // The next case is the reverse of the first: the removal reports success, yet the item stays.
    // Both must fail, because the item is still there.
    backend->put("b", "t");
    backend->fail_removes(std::nullopt);
    backend->keep_on_remove(true);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.delete_token("b"); }, "secure_store_deletion_failed"));
    backend->keep_on_remove(false);
    // Now the removal fails with nothing stored, and the deletion counts as done.
    backend->fail_removes(-25244);
    store.delete_token("never-saved");  // the removal failed, but nothing is left
}

TEST_F(KeychainStore, KeepsNoApplicationSecrets) {
    EXPECT_FALSE(store.keeps_application_secrets());
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.read_secret("obs-websocket-password"); },
                                         "unsupported_credential_platform"));
}

TEST(UnsupportedPlatform, EveryTokenOperationRefuses) {
    // A null backend is accepted at construction; the refusal comes with each operation.
    const CredentialStore store(nullptr);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.read_token("a"); }, "unsupported_credential_platform"));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.save_token("a", "t"); }, "unsupported_credential_platform"));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { store.delete_token("a"); }, "unsupported_credential_platform"));
    EXPECT_FALSE(store.keeps_application_secrets());
}

}  // namespace
}  // namespace lumarest
