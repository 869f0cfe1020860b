/*
 * Checks the one-call sha256 and the piecewise Sha256 against digests that come from elsewhere:
 * the shared vectors and the sha256sum program, which has to be on the PATH. Both ways of hashing
 * must give the same digest for the same input.
 */
#include "core/sha256.h"

#include <random>

#include <gtest/gtest.h>
#include <QProcess>

#include "core/files.h"
#include "core/sha256_vectors.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// Feeds the input in pieces of the given lengths, cycling, so block boundaries fall everywhere.
std::string hashed_in_pieces(std::string_view input, std::initializer_list<std::size_t> lengths) {
    // Empty input skips the loop, so finish() runs without any update. A length of 0 feeds an
    // empty piece midway; at least one length must be positive, or the loop would not end.
    Sha256 hash;
    auto length = lengths.begin();
    while (!input.empty()) {
        const std::size_t n = std::min(*length, input.size());
        hash.update(input.substr(0, n));
        input.remove_prefix(n);
        if (++length == lengths.end()) length = lengths.begin();
    }
    return to_hex(hash.finish());
}

TEST(Sha256, KnownVectorsInOneGoAndInPieces) {
    for (const auto& v : testing::SHA256_VECTORS) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(to_hex(sha256(v.input)), v.digest);
        EXPECT_EQ(hashed_in_pieces(v.input, {1, 63, 64, 65, 0, 4096}), v.digest);
    }
}

TEST(Sha256, AgreesWithSha256sumOnRandomFiles) {
    testing::TempDir dir;
    std::mt19937_64 random(20261007);
    // Padding takes at least 9 bytes: 55 + 9 fills one 64-byte block exactly, while 56 needs a
    // second block.
    for (const std::size_t size : {std::size_t{1}, std::size_t{55}, std::size_t{56}, std::size_t{1000003}}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const fs::path file = dir / ("random-" + std::to_string(size));
        replace_file(file, bytes);

        QProcess tool;
        tool.start(QStringLiteral("sha256sum"), {QString::fromStdString(file.string())});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0);
        // The tool prints the 64 hex digits first, then the file name, which is cut off here.
        const std::string line = tool.readAllStandardOutput().left(64).toStdString();
        EXPECT_EQ(to_hex(sha256(bytes)), line);
        EXPECT_EQ(hashed_in_pieces(bytes, {4093, 1, 65536}), line);
    }
}

}  // namespace
}  // namespace lumarest
