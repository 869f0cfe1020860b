#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "core/sha256.h"

namespace lumarest {

namespace {

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The provider is opened once and shared: opening one is the costly step.
BCRYPT_ALG_HANDLE provider() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        return succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? opened : nullptr;
    }();
    if (!handle) throw std::runtime_error("sha256: CNG has no SHA-256 provider");
    return handle;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // With no buffer given, CNG allocates the hash object itself (Windows 7 and later).
    if (!succeeded(BCryptCreateHash(provider(), &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("sha256: CNG refused to start a hash");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // BCryptHashData takes a 32-bit length.
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!succeeded(BCryptHashData(state_->hash, data, static_cast<ULONG>(chunk), 0)))
            throw std::runtime_error("sha256: CNG refused the bytes");
        bytes.remove_prefix(chunk);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest;
    if (!succeeded(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw std::runtime_error("sha256: CNG could not finish the hash");
    return digest;
}

}  // namespace lumarest
