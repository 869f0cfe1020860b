/*
 * Checks SHA-256 against known vectors, hashed in one call and in growing pieces, and that two
 * hashers used in turn do not disturb each other.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include "core/sha256_vectors.h"

namespace lumarest {
namespace {

TEST(Sha256Win, KnownVectorsInOneGoAndInPieces) {
    for (const auto& v : testing::SHA256_VECTORS) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(to_hex(sha256(v.input)), v.digest);
        Sha256 hash;
        std::string_view rest = v.input;
        for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {  // 1, 4, 13, 40, ...
            // The last piece is cut to what is left; an empty input skips the loop and tests
            // finish() without any update().
            const std::size_t n = std::min(piece, rest.size());
            hash.update(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        EXPECT_EQ(to_hex(hash.finish()), v.digest);
    }
}

TEST(Sha256Win, HashersAreIndependent) {
    Sha256 first, second;
    first.update("ab");
    second.update("abc");
    // Comes after the other hasher's update, so shared state would spoil a digest.
    first.update("c");
    EXPECT_EQ(to_hex(first.finish()), testing::SHA256_VECTORS[1].digest);
    EXPECT_EQ(to_hex(second.finish()), testing::SHA256_VECTORS[1].digest);
}

}  // namespace
}  // namespace lumarest
