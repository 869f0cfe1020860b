#pragma once
// SHA-256 through the platform's own accelerated implementation: libcrypto on Linux, CNG on
// Windows, CommonCrypto on macOS (sha256_linux.cpp, sha256_win.cpp, sha256_mac.cpp). Qt-free, so
// the Windows pieces built without Qt can use it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumarest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// An incremental hasher for bytes that arrive in pieces. Fails with std::runtime_error only when
// the platform cannot provide a hash at all.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given so far; the hasher takes no more bytes afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view bytes);
// 64 lower-case hexadecimal characters.
std::string to_hex(const Sha256Digest& digest);

// The digest of `bytes` as 64 lower-case hexadecimal characters.
inline std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

}  // namespace lumarest
