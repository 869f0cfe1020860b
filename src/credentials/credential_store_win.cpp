// Windows Credential Manager: generic credentials of the current user through Advapi32.
#include "credentials/credential_store.h"

#include <windows.h>
// wincred.h needs the types of windows.h.
#include <wincred.h>

#include <vector>

namespace lumarest {

namespace {

// Compared with GetLastError in read and remove, where a missing credential is an ordinary result
// and not a failure.
constexpr DWORD NOT_FOUND = ERROR_NOT_FOUND;  // 1168

// Converts in two calls: the first has no buffer and returns the number of UTF-16 units, the
// second fills a string of that size. The explicit input length keeps a terminating null out of
// the count. Empty text returns early because MultiByteToWideChar fails on a length of 0.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here. Without it the bad bytes would become
    // replacement characters, and different names could end up as the same target.
    if (length <= 0) throw CredentialBackendError("invalid UTF-8 name", static_cast<long>(GetLastError()));
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        length);
    return result;
}

// CredReadW allocates the credential itself, so it has to be released with CredFree and not with
// delete.
struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using CredentialHandle = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

class WindowsCredentialBackend : public CredentialBackend {
public:
    Kind kind() const override { return Kind::credential_manager; }

    // Keeps three outcomes apart: no value for a missing credential, the empty text for one with
    // an empty blob, and an exception for any other error.
    std::optional<std::string> read(const std::string& name) override {
        const std::wstring target_name = wide(name);
        CREDENTIALW* raw = nullptr;
        if (!CredReadW(target_name.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            const DWORD error = GetLastError();
            if (error == NOT_FOUND) return std::nullopt;
            throw CredentialBackendError("CredReadW failed", static_cast<long>(error));
        }
        const CredentialHandle credential(raw);
        if (credential->CredentialBlobSize == 0 || credential->CredentialBlob == nullptr) return std::string();
        // The blob carries its own size and need not end in a null, so the length is passed
        // explicitly.
        return std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    }

    // CredWriteW replaces a credential of the same name and type, so saving again needs no delete
    // first. CREDENTIALW takes non-const pointers, hence the local copies, which must live until
    // the call returns.
    void write(const std::string& name, std::string_view secret) override {
        std::wstring target_name = wide(name);
        std::wstring user_name = wide(CREDENTIAL_USER_NAME);
        std::vector<BYTE> blob(secret.begin(), secret.end());
        CREDENTIALW credential{};
        credential.Flags = 0;
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_name.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.data();
        // The credential outlasts the logon session and is seen by the same user's later sessions
        // on this computer, but not on other computers.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        credential.UserName = user_name.data();
        const BOOL written = CredWriteW(&credential, 0);
        // The error code is taken at once, before a later call can change it, and thrown only
        // after the blob is wiped, so a failed write clears the copy too.
        const DWORD error = written ? 0 : GetLastError();
        // Unlike a plain memset before the buffer is freed, this call is not optimised away.
        SecureZeroMemory(blob.data(), blob.size());
        if (!written) throw CredentialBackendError("CredWriteW failed", static_cast<long>(error));
    }

    // Removing a name that is not stored counts as success, so the call can be repeated.
    void remove(const std::string& name) override {
        const std::wstring target_name = wide(name);
        if (!CredDeleteW(target_name.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD error = GetLastError();
            if (error == NOT_FOUND) return;
            throw CredentialBackendError("CredDeleteW failed", static_cast<long>(error));
        }
    }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_platform_backend() {
    return std::make_unique<WindowsCredentialBackend>();
}

}  // namespace lumarest
