/*
 * Runs Sha256 on a CommonCrypto context stored inside State, which the constructor initialises,
 * update advances and finish closes.
 */
#include <algorithm>

#include <CommonCrypto/CommonDigest.h>

#include "core/sha256.h"

namespace lumarest {

struct Sha256::State {
    CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    CC_SHA256_Init(&state_->context);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // CC_LONG is 32 bits wide.
    while (!bytes.empty()) {
        // At most 1 GiB at a time keeps the cast lossless; 3 GiB goes in as three pieces.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(chunk));
        bytes.remove_prefix(chunk);
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest;
    CC_SHA256_Final(digest.data(), &state_->context);
    return digest;
}

}  // namespace lumarest
