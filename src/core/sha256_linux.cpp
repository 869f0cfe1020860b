/*
 * Runs Sha256 on a libcrypto digest context owned by State: the constructor starts it, update
 * feeds it and finish closes it, each turning a refusal into std::runtime_error.
 */
#include <stdexcept>

#include <openssl/evp.h>

#include "core/sha256.h"

namespace lumarest {

struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // EVP_MD_CTX_new returns null when it cannot allocate, so the pointer is tested before use.
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256: libcrypto refused to start a hash");
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("sha256: libcrypto refused the bytes");
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size) != 1 || size != digest.size())
        throw std::runtime_error("sha256: libcrypto could not finish the hash");
    return digest;
}

}  // namespace lumarest
