// The Credential Manager backend against Wine's CredReadW/CredWriteW/CredDeleteW.
#include "credentials/credential_store.h"

#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "credentials/obs_password_store.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

using testing::fails_with;

// Each letter takes two bytes in UTF-8, so 1000 letters make a 2000-byte secret, which tells a
// limit in bytes from one in letters.
std::string cyrillic(std::size_t letters) {
    std::string text;
    for (std::size_t i = 0; i < letters; ++i) text += "Ж";
    return text;
}

// Each test works on its own accounts and leaves nothing behind.
class CredentialManager : public ::testing::Test {
protected:
    CredentialStore store = platform_credential_store();
    // At most 94 + 1 + 5 = 100 characters, as long as the longest account tested below; the
    // process id helps keep parallel runs apart.
    std::string account = std::string(94, 'a') + "-" + std::to_string(GetCurrentProcessId() % 100000);
    // Runs after a failed assertion too. Deleting an entry that does not exist is fine, so tests
    // need not track what they saved.
    void TearDown() override {
        store.delete_secret(account);
        store.delete_token(account);
    }
};

TEST_F(CredentialManager, SecretsUpToTheLargestBlobRoundTrip) {
    const std::string longest_account(100, 'L');
    for (const std::string& secret : {std::string(MAX_SECRET_BYTES, 's'), cyrillic(1000), std::string("x")}) {
        store.save_secret(longest_account, secret);
        EXPECT_EQ(store.read_secret(longest_account), secret);
    }
    // TearDown() deletes the fixture's own account, not this one.
    store.delete_secret(longest_account);
    EXPECT_EQ(store.read_secret(longest_account), std::nullopt);
}

TEST_F(CredentialManager, OversizedSecretIsRefusedAndTheOldOneKept) {
    store.save_secret(account, "kept");
    // One byte over the limit; the refusal must leave the stored value untouched.
    EXPECT_TRUE(fails_with<ValueError>([&] { store.save_secret(account, std::string(MAX_SECRET_BYTES + 1, 's')); },
                                       "invalid_credential_size"));
    EXPECT_EQ(store.read_secret(account), "kept");
}

TEST_F(CredentialManager, MissingCredentialReadsAsNoneAndDeletes) {
    EXPECT_EQ(store.read_secret(account), std::nullopt);
    store.delete_secret(account);
    EXPECT_EQ(store.read_token(account), std::nullopt);
    store.delete_token(account);
}

TEST_F(CredentialManager, WrittenCredentialHasTheAgreedProperties) {
    store.save_token(account, "token-Ж");
    // Widening character by character is correct because the account is pure ASCII.
    const std::wstring target_name = L"Ravelto Broadcast/device/" + std::wstring(account.begin(), account.end());
    CREDENTIALW* raw = nullptr;
    // Reads straight from Windows, past the store, to pin what is really written. `raw` stays null
    // on failure and is dereferenced next, hence an assertion that ends the test.
    ASSERT_TRUE(CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, &raw));
    EXPECT_EQ(raw->Type, DWORD(CRED_TYPE_GENERIC));
    EXPECT_EQ(raw->Persist, DWORD(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(std::wstring(raw->UserName), L"Ravelto Broadcast");
    // The blob is counted bytes without a promised terminator, so its size has to be passed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->CredentialBlob), raw->CredentialBlobSize), "token-Ж");
    CredFree(raw);
    EXPECT_EQ(store.read_token(account), "token-Ж");
    EXPECT_EQ(store.read_secret(account), std::nullopt);  // the other namespace
}

TEST_F(CredentialManager, ObsPasswordIsSavedAndDeletedByTheEmptyText) {
    obs_password_store::save_password(cyrillic(1000), store);
    EXPECT_EQ(obs_password_store::read_saved_password(store), cyrillic(1000));
    // After this, the password reader gives an empty string where the store itself reports no
    // value. It also cleans up, as ACCOUNT is not the account TearDown() deletes.
    obs_password_store::save_password("", store);
    EXPECT_EQ(obs_password_store::read_saved_password(store), "");
    EXPECT_EQ(store.read_secret(obs_password_store::ACCOUNT), std::nullopt);
}

}  // namespace
}  // namespace lumarest
