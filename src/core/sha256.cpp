/*
 * Hashes a whole byte string through one short-lived Sha256 and spells digests in hex, high four
 * bits first, so 0x3a gives "3a".
 */
#include "core/sha256.h"

namespace lumarest {

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0xf];
    }
    return out;
}

}  // namespace lumarest
