/*
 * Checks that the OBS password is saved only where the credential store keeps application secrets,
 * and that elsewhere saving and reading do nothing and raise no error. An absent password reads as
 * the empty text.
 */
#include "credentials/obs_password_store.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/fake_credential_backend.h"

namespace lumarest {
namespace {

using testing::FakeCredentialBackend;
using Kind = CredentialBackend::Kind;

TEST(ObsPasswordStore, KeptInTheApplicationNamespaceOfTheCredentialManager) {
    auto backend = std::make_shared<FakeCredentialBackend>(Kind::credential_manager);
    const CredentialStore store(backend);
    EXPECT_EQ(obs_password_store::read_saved_password(store), "");
    obs_password_store::save_password("пароль", store);
    EXPECT_EQ(backend->item("Ravelto Broadcast/application/obs-websocket-password"), "пароль");
    EXPECT_EQ(obs_password_store::read_saved_password(store), "пароль");
    obs_password_store::save_password("", store);  // the empty text deletes
    EXPECT_EQ(backend->size(), 0u);
    EXPECT_EQ(obs_password_store::read_saved_password(store), "");
}

TEST(ObsPasswordStore, NotKeptElsewhere) {
    auto keychain = std::make_shared<FakeCredentialBackend>(Kind::keychain);
    // Neither store keeps application secrets: one has a keychain, the other no backend at all.
    for (const CredentialStore& store : {CredentialStore(keychain), CredentialStore(nullptr)}) {
        obs_password_store::save_password("secret", store);
        EXPECT_EQ(obs_password_store::read_saved_password(store), "");
    }
    // Zero calls of any kind shows that the keychain was never asked, so the empty answer does not
    // come from a failed lookup.
    EXPECT_EQ(keychain->writes() + keychain->reads() + keychain->removes(), 0);
}

}  // namespace
}  // namespace lumarest
