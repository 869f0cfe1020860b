// macOS keychain: generic password items of SERVICE in the user's default keychain, through the
// Security framework (so a token never appears on a process's command line).
#include "credentials/credential_store.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

namespace lumarest {

namespace {

// Owns one CoreFoundation reference.
template <typename T>
class CfHolder {
public:
    // Takes over a reference the caller already owns, as Create and Copy functions return it, and
    // does not retain it again.
    explicit CfHolder(T ref = nullptr) : ref_(ref) {}
    ~CfHolder() {
        if (ref_) CFRelease(ref_);
    }
    // The source is emptied so that the reference is released once, by the new holder.
    CfHolder(CfHolder&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
    CfHolder(const CfHolder&) = delete;
    CfHolder& operator=(const CfHolder&) = delete;
    CfHolder& operator=(CfHolder&&) = delete;
    T get() const { return ref_; }
    // For functions that hand back an owned reference through a pointer. The holder must still be
    // empty, because a reference already in it would be overwritten without a release.
    T* out() { return &ref_; }

private:
    T ref_;
};

// Holds null when the bytes are not valid UTF-8, so callers check `get()` before use. The final
// `false` says that the bytes carry no byte order mark.
CfHolder<CFStringRef> cf_string(std::string_view utf8) {
    return CfHolder<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false));
}

CfHolder<CFDataRef> cf_data(std::string_view bytes) {
    return CfHolder<CFDataRef>(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                            static_cast<CFIndex>(bytes.size())));
}

// The query that names the item of SERVICE and `account`.
CfHolder<CFMutableDictionaryRef> item_query(CFStringRef service, CFStringRef account) {
    // The type callbacks make the dictionary retain its keys and values, so it stays valid even
    // after the holders of the service and account strings are gone.
    CfHolder<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query.get(), kSecAttrService, service);
    CFDictionarySetValue(query.get(), kSecAttrAccount, account);
    return query;
}

// Each operation builds its own query and holds its CoreFoundation objects in `CfHolder`, so they
// are released on the throwing paths as well. The class has no fields; the keychain is its only
// state.
class KeychainBackend : public CredentialBackend {
public:
    Kind kind() const override { return Kind::keychain; }

    std::optional<std::string> read(const std::string& name) override {
        const auto service = cf_string(SERVICE);
        const auto account = cf_string(name);
        // The check has to come before the query is built, since the dictionary's callbacks would
        // try to retain a null value.
        if (!service.get() || !account.get()) throw CredentialBackendError("invalid account text", errSecParam);
        auto query = item_query(service.get(), account.get());
        // Without this key the search would report a match but not return the stored bytes.
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        CfHolder<CFTypeRef> result;
        const OSStatus status = SecItemCopyMatching(query.get(), result.out());
        if (status == errSecItemNotFound) return std::nullopt;
        if (status != errSecSuccess) throw CredentialBackendError("SecItemCopyMatching failed", status);
        // The result is declared as a generic CFTypeRef, so its actual type is confirmed before
        // the cast to CFDataRef below.
        if (!result.get() || CFGetTypeID(result.get()) != CFDataGetTypeID())
            throw CredentialBackendError("unexpected keychain answer", errSecInternalError);
        const auto data = static_cast<CFDataRef>(result.get());
        // The length is passed explicitly, so zero bytes inside the secret are kept. The copy is
        // made while `result` still owns the data.
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<std::size_t>(CFDataGetLength(data)));
    }

    void write(const std::string& name, std::string_view secret) override {
        const auto service = cf_string(SERVICE);
        const auto account = cf_string(name);
        const auto data = cf_data(secret);
        if (!service.get() || !account.get() || !data.get())
            throw CredentialBackendError("invalid account text", errSecParam);
        const auto query = item_query(service.get(), account.get());
        CfHolder<CFMutableDictionaryRef> changes(CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(changes.get(), kSecValueData, data.get());
        // Updating comes first because adding an item that already exists fails with a duplicate
        // error. Only the data is in `changes`, so an existing item keeps its other attributes.
        OSStatus status = SecItemUpdate(query.get(), changes.get());
        if (status == errSecItemNotFound) {
            // The query doubles as the description of the new item: class, service and account are
            // already in it, and only the data and label are missing. `const` covers the holder,
            // not the dictionary it refers to.
            CFDictionarySetValue(query.get(), kSecValueData, data.get());
            CFDictionarySetValue(query.get(), kSecAttrLabel, service.get());
            status = SecItemAdd(query.get(), nullptr);
        }
        if (status != errSecSuccess) throw CredentialBackendError("keychain write failed", status);
    }

    void remove(const std::string& name) override {
        const auto service = cf_string(SERVICE);
        const auto account = cf_string(name);
        if (!service.get() || !account.get()) throw CredentialBackendError("invalid account text", errSecParam);
        const auto query = item_query(service.get(), account.get());
        const OSStatus status = SecItemDelete(query.get());
        // An absent item is the state the caller asked for, so it passes as success.
        if (status != errSecSuccess && status != errSecItemNotFound)
            throw CredentialBackendError("SecItemDelete failed", status);
    }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_platform_backend() {
    return std::make_unique<KeychainBackend>();
}

}  // namespace lumarest
