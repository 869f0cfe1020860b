// The address rules and the built-in waiting image: no network here.
#include "control/artwork_cache.h"

#include <gtest/gtest.h>

#include "control/artwork_test_support.h"
#include "core/files.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// Checks which cover addresses ArtworkCache accepts and how it puts the built-in waiting image
// into its folder. The address cases call the static asset_hash alone. The fixture cases build a
// cache on a temporary root, call standby_fallback and then look at the files on disk. The
// expected file name is worked out from the shipped image itself: its bytes are read and hashed,
// and the copy must appear as that digest plus .jpg.
const std::string DIGEST = "9754a9955a2136d76981d9760b0c39edd072bb3bbd4e1b2b5384c31612e08c03";
// Changes ASCII letters only, so the digest keeps its 64 characters and differs from the accepted
// one in case alone.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Has to stay below DIGEST: both are built at run time, in the order they stand in this file.
const std::string PATH = "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + DIGEST + ".jpg";

TEST(ArtworkAssetHash, AcceptsOnlyPicturesOfTheBackend) {
    const std::string https = "https://api.club.example";
    const std::string local = "http://127.0.0.1:8787";
    struct Case {
        // Held as json because a number, null or an object must also give nullopt instead of an
        // exception.
        json address;
        std::string backend;
        bool accepted;
    };
    // Many refused rows are near misses: port 443 is refused although it is the default for https,
    // 08787 differs from 8787 by a leading zero, and substr(1) leaves a digest of 63 characters. A
    // user name is refused even when the backend is written with the same one.
    const Case cases[] = {
        {https + PATH, https, true},
        {https + PATH, https + "/", true},
        {"HTTPS://api.club.example" + PATH, https, true},  // the scheme's case does not matter
        {"https://cdn.club.example" + PATH, https, false},
        {"https://API.club.example" + PATH, https, false},  // the network location as written
        {"https://api.club.example:443" + PATH, https, false},
        {"https://api.club.example:8443" + PATH, https, false},
        {https + PATH + "?size=large", https, false},
        {https + PATH + "?", https, false},
        {https + PATH + "#top", https, false},
        {"https://user@api.club.example" + PATH, https, false},
        {"https://user@api.club.example" + PATH, "https://user@api.club.example", false},
        {"http://api.club.example" + PATH, "http://api.club.example", false},  // http only to this computer
        {"http://api.club.example" + PATH, https, false},
        {local + PATH, local, true},
        {"http://localhost:8787" + PATH, "http://localhost:8787", true},
        {"http://127.0.0.1:08787" + PATH, local, false},
        {"https://127.0.0.1:8787" + PATH, local, false},
        {https + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + upper(DIGEST) + ".jpg", https,
         false},
        {https + "/assets/broadcast-covers/3F6C1B2E-8A4D-4E5F-9B7A-2C1D0E9F8A7B/" + DIGEST + ".jpg", https, false},
        {https + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7/" + DIGEST + ".jpg", https, false},
        {https + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + DIGEST.substr(1) + ".jpg", https,
         false},
        {https + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + DIGEST + ".jpeg", https, false},
        {https + "/club" + PATH, https, false},
        {https + PATH + "\n", https, false},
        {https + PATH.substr(0, PATH.size() - 4) + "%2Ejpg", https, false},  // nothing is percent-decoded
        {PATH, https, false},                                                // a relative reference
        {https + PATH, "", false},
        {json(5), https, false},
        {json(nullptr), https, false},
        {json::object({{"url", https + PATH}}), https, false},
    };
    for (const auto& c : cases) {
        // dump() also works for the rows that are not strings, and it escapes the newline of the
        // "\n" row.
        SCOPED_TRACE(c.address.dump() + " on " + c.backend);
        const auto digest = ArtworkCache::asset_hash(c.address, c.backend);
        if (c.accepted)
            EXPECT_EQ(digest, DIGEST);
        else
            EXPECT_EQ(digest, std::nullopt);
    }
}

std::filesystem::path shipped_waiting_image() {
    return std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server/public/club/broadcast-renderer" /
           ArtworkCache::FALLBACK;
}

class ArtworkFallback : public ::testing::Test {
protected:
    void TearDown() override {
        // The cache goes first, because the next line waits up to 30 seconds for the number of
        // worker threads to fall to zero.
        cache_.reset();
        EXPECT_TRUE(testing::artwork_threads_end());
    }

    // The returned reference lasts until the next call or TearDown.
    ArtworkCache& cache_with(std::optional<std::filesystem::path> fallback) {
        cache_ = std::make_unique<ArtworkCache>(root_.path(), "http://127.0.0.1:9", nullptr, std::move(fallback));
        return *cache_;
    }

    // The order of these members matters: digest_ is computed from image_, and target_ from root_
    // and digest_. cache_ stands after root_, so it is destroyed before the temporary folder.
    testing::TempDir root_;
    std::unique_ptr<ArtworkCache> cache_;
    const std::string image_ = read_file(shipped_waiting_image());
    const std::string digest_ = sha256_hex(image_);
    const std::filesystem::path target_ = root_ / ArtworkCache::DIRECTORY / (digest_ + ".jpg");
};

TEST_F(ArtworkFallback, CopiesTheShippedImageEvenBeyondTheBudget) {
    ASSERT_TRUE(image_.starts_with("\xFF\xD8\xFF"));
    ArtworkCache& cache = cache_with(shipped_waiting_image());
    // The folder now holds BUDGET pictures already, so the waiting image is one more than that.
    testing::fill_with_pictures(cache.directory(), ArtworkCache::BUDGET);

    EXPECT_EQ(cache.standby_fallback(), digest_);
    EXPECT_EQ(read_file(target_), image_);
    EXPECT_EQ(testing::names_in(cache.directory(), ".tmp"), std::vector<std::string>{});

    // A damaged copy is written again.
    replace_file(target_, "damaged");
    // The damaged file has the right name, so finding the name is not enough: the content has to
    // be compared as well.
    EXPECT_EQ(cache.standby_fallback(), digest_);
    EXPECT_EQ(read_file(target_), image_);
}

// A copy interrupted earlier left its temporary file, or a link stands in its name: it is cleared,
// never written through.
TEST_F(ArtworkFallback, ALeftoverTemporaryFileOrLinkIsClearedNotFollowed) {
    testing::TempDir elsewhere;
    replace_file(elsewhere / "victim.txt", "victim");
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        // A new root for each round; otherwise the second one would start with the finished copy
        // of the first.
        testing::TempDir root;
        ArtworkCache cache(root.path(), "http://127.0.0.1:9", nullptr, shipped_waiting_image());
        // Has to be the name the cache itself uses for its temporary file. With another name the
        // leftover would stay and fail the listing below.
        const std::filesystem::path temp = cache.directory() / (digest_ + ".embedded.tmp");
        if (link)
            std::filesystem::create_symlink(elsewhere / "victim.txt", temp);
        else
            replace_file(temp, "left over");
        EXPECT_EQ(cache.standby_fallback(), digest_);
        const std::filesystem::path copy = cache.directory() / (digest_ + ".jpg");
        // Had the link been moved into place as the copy, reading it would still return bytes, so
        // the type of the entry is checked too.
        EXPECT_FALSE(std::filesystem::is_symlink(copy));
        EXPECT_EQ(read_file(copy), image_);
        // An empty suffix matches every name, so the copy must be the only entry in the folder.
        EXPECT_EQ(testing::names_in(cache.directory(), ""), std::vector<std::string>{digest_ + ".jpg"});
        EXPECT_TRUE(read_file(elsewhere / "victim.txt") == "victim") << "written through the link";
    }
}

TEST_F(ArtworkFallback, IsNotCountedAsVerified) {
    ArtworkCache& cache = cache_with(shipped_waiting_image());
    ASSERT_EQ(cache.standby_fallback(), digest_);
    const std::string address =
        cache.backend() + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" + digest_ + ".jpg";
    // The copy is on disk, yet the first request gives nothing. A refused address would give the
    // same answer, so it takes the later poll returning the digest to show that this address was
    // acceptable.
    EXPECT_EQ(cache.request(address), std::nullopt);
    // The worker then finds the copy intact, without the network (nothing answers on port 9).
    EXPECT_TRUE(testing::eventually([&] { return cache.request(address) == digest_; }));
}

TEST_F(ArtworkFallback, RefusesWhatIsNotTheShippedJpeg) {
    testing::TempDir elsewhere;
    replace_file(elsewhere / "text.jpg", "not a picture");
    // The link leads to the genuine image, so its bytes are right and only its being a link can
    // cause the refusal.
    std::filesystem::create_symlink(shipped_waiting_image(), elsewhere / "link.jpg");
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> fallback;
    };
    const Case cases[] = {
        {"none configured", std::nullopt},      {"missing", elsewhere / "missing.jpg"},
        {"not a JPEG", elsewhere / "text.jpg"}, {"a link", elsewhere / "link.jpg"},
        {"a folder", elsewhere.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share root_, so a file left by one of them would also fail the empty listing
        // of the next.
        ArtworkCache cache(root_.path(), "http://127.0.0.1:9", nullptr, c.fallback);
        EXPECT_EQ(cache.standby_fallback(), std::nullopt);
        EXPECT_EQ(testing::names_in(cache.directory(), ""), std::vector<std::string>{});
    }
}

TEST_F(ArtworkFallback, RefusesALinkInItsPlace) {
    ArtworkCache& cache = cache_with(shipped_waiting_image());
    // Reading through this link would give exactly the expected bytes, so a comparison of content
    // alone would accept it.
    std::filesystem::create_symlink(shipped_waiting_image(), target_);
    EXPECT_EQ(cache.standby_fallback(), std::nullopt);
    // The refusal leaves the link as it was, neither replaced nor removed.
    EXPECT_TRUE(std::filesystem::is_symlink(target_));
}

TEST(ArtworkCacheFolder, IsMadeInAnExistingStorageRootOnly) {
    testing::TempDir root;
    ArtworkCache cache(root.path(), "https://api.club.example", nullptr);
    EXPECT_EQ(cache.directory(), root / "artwork-cache");
    EXPECT_TRUE(std::filesystem::is_directory(cache.directory()));
    // The cache creates its own folder but not the root above it: a missing root is an error.
    EXPECT_THROW(ArtworkCache(root / "missing", "https://api.club.example", nullptr),
                 std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace lumarest
