// The artwork cache's worker against the club simulator, whose covers can be made to misbehave.
#include "control/artwork_cache.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "control/artwork_test_support.h"
#include "core/files.h"
#include "core/sha256.h"
#include "support/club_simulator.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::cover_digest;
using Event = std::pair<std::string, std::string>;  // (event, digest)

// What the journal was told, in order; shared with the worker, which may outlive a test's cache.
struct Journal {
    // Guards events, which the worker appends to while the test thread reads.
    std::mutex mutex;
    std::vector<Event> events;

    // Returns a copy, so callers can inspect the events without holding the lock while the worker
    // goes on appending.
    std::vector<Event> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::size_t size() { return seen().size(); }
};

// A clock that moves only when the test moves it and counts its reads: the worker reads it each
// time it looks for work, so two more reads mean that it has looked again after the first.
struct CountingClock {
    // The tests count retry times from this starting value; it is atomic because the test sets it
    // while the worker reads it.
    std::atomic<double> now{1000.0};
    std::atomic<long> reads{0};
};

class ArtworkDownload : public ::testing::Test {
protected:
    // The cache goes first, since its worker lives as long as it does; waiting for the thread then
    // keeps it from reaching into the next test, where it would spoil the thread count, and from
    // using a simulator that is gone.
    void TearDown() override {
        cache_.reset();
        EXPECT_TRUE(testing::artwork_threads_end());
    }

    // Built on first use, so a test can prepare the folder beforehand, as the budget test does, or
    // work only with caches of its own.
    ArtworkCache& cache() {
        if (!cache_) cache_ = make_cache(root_.path());
        return *cache_;
    }

    std::unique_ptr<ArtworkCache> make_cache(const std::filesystem::path& root) {
        ArtworkCache::Options options;
        // Both callbacks capture copies of the shared pointers instead of the fixture, so a worker
        // that is still finishing a download after its cache is gone has a valid clock and
        // journal.
        options.clock = [clock = clock_] {
            ++clock->reads;
            return clock->now.load();
        };
        return std::make_unique<ArtworkCache>(
            root, club_.origin(),
            [journal = journal_](const std::string& event, const std::string& hash) {
                std::lock_guard lock(journal->mutex);
                journal->events.emplace_back(event, hash);
            },
            std::nullopt, options);
    }

    // The addresses that the simulator was asked for, in order.
    std::vector<std::string> fetched() {
        std::vector<std::string> addresses;
        const json status = club_.status();
        // The simulator reports paths only; putting its origin in front makes the entries
        // comparable with the addresses that cover() returns.
        for (const auto& request : status["coverRequests"])
            addresses.push_back(club_.origin() + request["path"].get<std::string>());
        return addresses;
    }

    // The count is a total over the whole test, not an increase, so tests that run several cases
    // add the size they noted beforehand.
    bool journal_reaches(std::size_t count) {
        return testing::eventually([&] { return journal_->size() >= count; }, std::chrono::seconds(30));
    }

    // Starts the download of `address` and returns whether the simulator now holds its answer back.
    bool stall_download(ArtworkCache& cache, const std::string& address) {
        // The mode has to be set before the request, or the answer might be sent at once. Seeing
        // the simulator's request count rise by one proves that the worker is inside the download,
        // not merely about to start it.
        club_.command("covers stall");
        const std::size_t downloads = fetched().size();
        cache.request(address);
        return testing::eventually([&] { return fetched().size() == downloads + 1; });
    }

    // Returns once the worker has looked for work again, after everything it was doing.
    void worker_looks_again() {
        // One further read could belong to a look that began before this call. With 7 reads at the
        // start, the eighth may come from work already under way, while the ninth shows a complete
        // pass after it. Tests call this before asserting that nothing happened.
        const long start = clock_->reads.load();
        ASSERT_TRUE(testing::eventually([&] { return clock_->reads.load() >= start + 2; }, std::chrono::seconds(30)));
    }

    testing::ClubSimulator club_;
    testing::TempDir root_;
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::shared_ptr<CountingClock> clock_ = std::make_shared<CountingClock>();
    std::unique_ptr<ArtworkCache> cache_;
};

// Each mode gets a fresh folder and cache but shares the journal and the simulator, so the counts
// are compared with values noted at the start of the case.
TEST_F(ArtworkDownload, AnswersAreCachedUnderTheirDigestOrRefused) {
    struct Case {
        const char* mode;
        bool accepted;
    };
    const Case cases[] = {
        {"ok", true},
        {"jpeg-params", true},  // a parameter after the content type
        {"limit", true},        // exactly the size limit
        {"wrong-digest", false},
        {"not-jpeg", false},
        {"oversized", false},
        {"redirect", false},
        {"png", false},
        {"stall", false},  // runs into the download's time-out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        club_.command(std::string("covers ") + c.mode);
        testing::TempDir root;
        auto cache = make_cache(root.path());
        const std::string address = club_.cover("standby");
        const std::string digest = cover_digest(address);
        // A temporary file left by an earlier run goes either way.
        replace_file(cache->directory() / (digest + ".tmp"), "left over");
        const std::size_t before = journal_->size();

        // The first request can only return nothing, because fetching and verifying happen on the
        // worker; the journal entry tells when the outcome is settled.
        EXPECT_EQ(cache->request(address), std::nullopt);
        ASSERT_TRUE(journal_reaches(before + 1));
        EXPECT_EQ(journal_->seen().back(),
                  Event(c.accepted ? ArtworkCache::CACHED : ArtworkCache::UNAVAILABLE, digest));
        const json request = club_.status()["coverRequests"].back();
        EXPECT_EQ(club_.origin() + request["path"].get<std::string>(), address);
        EXPECT_EQ(request["accept"], "image/jpeg");
        // The download must carry no authorization header, whatever the mode.
        EXPECT_TRUE(request["authorization"].is_null());
        // Only a verified picture is kept, and only under its digest.
        const std::filesystem::path file = cache->directory() / (digest + ".jpg");
        // The whole folder is compared, so this also proves that the leftover temporary file is
        // gone after a refusal as well as after a success.
        EXPECT_EQ(testing::names_in(cache->directory(), ""),
                  c.accepted ? std::vector<std::string>{digest + ".jpg"} : std::vector<std::string>{});
        if (c.accepted) {
            EXPECT_EQ(sha256_hex(read_file(file)), digest);
        }

        // A verified picture costs no further download; a refused one waits for its retry time.
        const std::size_t downloads = fetched().size();
        // The test's clock has not moved, so a refused picture is still before its retry time and
        // an accepted one is answered from what was already verified.
        EXPECT_EQ(cache->request(address), c.accepted ? std::optional(digest) : std::nullopt);
        worker_looks_again();
        EXPECT_EQ(fetched().size(), downloads);
        EXPECT_EQ(journal_->size(), before + 1);

        club_.command("covers ok");  // releases a stalled answer
        cache.reset();
        // The thread has to end before the case's folder is deleted at the end of the loop body,
        // and before the next case changes the simulator's mode.
        EXPECT_TRUE(testing::artwork_threads_end());
    }
}

// A link in the download's temporary name is removed, not written through.
TEST_F(ArtworkDownload, ALeftoverTemporaryLinkIsNotFollowed) {
    club_.command("covers ok");
    testing::TempDir elsewhere;
    replace_file(elsewhere / "victim.txt", "victim");
    const std::string address = club_.cover("standby");
    const std::string digest = cover_digest(address);
    // The call to cache() builds the cache first, so its folder is there when the link is put
    // under the name the download will use.
    std::filesystem::create_symlink(elsewhere / "victim.txt", cache().directory() / (digest + ".tmp"));

    EXPECT_EQ(cache().request(address), std::nullopt);
    ASSERT_TRUE(journal_reaches(1));
    EXPECT_EQ(journal_->seen().back(), Event(ArtworkCache::CACHED, digest));
    const std::filesystem::path file = cache().directory() / (digest + ".jpg");
    // The finished picture must be a regular file of its own; renaming the link into place would
    // leave a .jpg that points outside the folder.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(sha256_hex(read_file(file)), digest);
    EXPECT_EQ(testing::names_in(cache().directory(), ""), std::vector<std::string>{digest + ".jpg"});
    EXPECT_TRUE(read_file(elsewhere / "victim.txt") == "victim") << "written through the link";
}

TEST_F(ArtworkDownload, AFailedPictureIsTriedAgainFifteenSecondsLater) {
    club_.command("covers png");
    const std::string address = club_.cover("standby");
    const std::string digest = cover_digest(address);
    cache().request(address);
    ASSERT_TRUE(journal_reaches(1));
    EXPECT_EQ(journal_->seen()[0], Event(ArtworkCache::UNAVAILABLE, digest));
    club_.command("covers ok");

    // The failure was recorded at 1000, so this is a tenth of a second before the retry is due,
    // and the request must lead to neither a download nor a journal entry.
    clock_->now = 1000.0 + ArtworkCache::RETRY_SECONDS - 0.1;
    EXPECT_EQ(cache().request(address), std::nullopt);
    worker_looks_again();
    EXPECT_EQ(journal_->size(), 1u);
    EXPECT_EQ(fetched().size(), 1u);

    // The limit is inclusive: at exactly 1000 plus the retry time the picture may be fetched
    // again, which makes the second download.
    clock_->now = 1000.0 + ArtworkCache::RETRY_SECONDS;
    cache().request(address);
    ASSERT_TRUE(journal_reaches(2));
    EXPECT_EQ(journal_->seen()[1], Event(ArtworkCache::CACHED, digest));
    EXPECT_EQ(cache().request(address), digest);
    EXPECT_EQ(fetched().size(), 2u);
}

TEST_F(ArtworkDownload, OnlyTheLatestWishIsFetched) {
    const std::string standby = club_.cover("standby");
    const std::string night = club_.cover("night");
    // A well-formed address on the right origin with a 64-digit digest, so it is dropped because a
    // later wish replaces it and not because it is malformed.
    const std::string replaced = club_.origin() + "/assets/broadcast-covers/3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b/" +
                                 std::string(64, 'a') + ".jpg";
    ASSERT_TRUE(stall_download(cache(), standby));
    // While the standby picture is on its way, two wishes follow; the second replaces the first.
    cache().request(replaced);
    // The worker is still held in the standby download, so both requests are sure to arrive before
    // it can take up either; without the stall it might fetch the first.
    cache().request(night);
    club_.command("covers ok");

    ASSERT_TRUE(journal_reaches(2));
    // The download under way is finished and journalled, then the latest wish follows; the
    // replaced address leaves no event, not even a failure.
    EXPECT_EQ(journal_->seen(), (std::vector<Event>{{ArtworkCache::CACHED, cover_digest(standby)},
                                                    {ArtworkCache::CACHED, cover_digest(night)}}));
    EXPECT_EQ(fetched(), (std::vector<std::string>{standby, night}));
    EXPECT_EQ(testing::artwork_threads(), 1);  // one worker for the cache's lifetime
}

TEST_F(ArtworkDownload, AMissingOrUnacceptableAddressCancelsTheWish) {
    const std::string standby = club_.cover("standby");
    const std::string night = club_.cover("night");
    // The same path as the real night cover on another origin, so the origin alone makes the
    // address unacceptable.
    const std::string night_elsewhere =
        "https://elsewhere.example" + club_.status()["covers"]["night"].get<std::string>();
    const std::optional<std::string> cancels[] = {std::nullopt, night_elsewhere};
    for (const auto& cancel : cancels) {
        SCOPED_TRACE(cancel.value_or("none"));
        testing::TempDir root;
        auto cache = make_cache(root.path());
        const std::size_t before = journal_->size();
        const std::size_t downloads = fetched().size();
        ASSERT_TRUE(stall_download(*cache, standby));
        cache->request(night);
        // Cancelling affects only the waiting night wish; the standby download already under way
        // still completes and is journalled.
        EXPECT_EQ(cache->request(cancel), std::nullopt);
        club_.command("covers ok");

        ASSERT_TRUE(journal_reaches(before + 1));
        // An unwanted night download would start only after the standby one, so the counts below
        // prove nothing until the worker has looked for work once more.
        worker_looks_again();
        EXPECT_EQ(journal_->size(), before + 1);
        EXPECT_EQ(fetched().size(), downloads + 1);
        EXPECT_EQ(fetched().back(), standby);
        cache.reset();
        EXPECT_TRUE(testing::artwork_threads_end());
    }
}

TEST_F(ArtworkDownload, PicturesOfAnEarlierRunAreVerifiedWithoutDownloadEvenAtTheBudget) {
    const std::string standby = club_.cover("standby");
    const std::string night = club_.cover("night");
    {
        // This run downloads the night picture and leaves it on disk; the end of the block
        // destroys the cache, and the wait below makes sure its worker is done with the folder
        // before the next run opens it.
        auto earlier = make_cache(root_.path());
        earlier->request(night);
        ASSERT_TRUE(journal_reaches(1));
    }
    ASSERT_TRUE(testing::artwork_threads_end());
    const std::size_t downloads = fetched().size();

    // The next run: the folder holds the budget's worth of pictures, the night picture among them.
    testing::fill_with_pictures(root_ / ArtworkCache::DIRECTORY, ArtworkCache::BUDGET - 1);
    // A file on disk is not trusted on sight: the first request returns nothing while the worker
    // verifies it, and only the later one returns the digest.
    EXPECT_EQ(cache().request(night), std::nullopt);
    ASSERT_TRUE(journal_reaches(2));
    EXPECT_EQ(journal_->seen()[1], Event(ArtworkCache::CACHED, cover_digest(night)));
    EXPECT_EQ(cache().request(night), cover_digest(night));

    // A new picture is not downloaded.
    cache().request(standby);
    ASSERT_TRUE(journal_reaches(3));
    EXPECT_EQ(journal_->seen()[2], Event(ArtworkCache::UNAVAILABLE, cover_digest(standby)));
    // Equal counts cover both requests: the night picture was verified from disk, and the standby
    // picture, for which the full folder has no room, was refused before the simulator was asked.
    EXPECT_EQ(fetched().size(), downloads);
    EXPECT_FALSE(std::filesystem::exists(cache().directory() / (cover_digest(standby) + ".jpg")));
}

TEST_F(ArtworkDownload, ADamagedCachedPictureIsNeverReplaced) {
    const std::string standby = club_.cover("standby");
    const std::string digest = cover_digest(standby);
    // A good copy, downloaded into another folder.
    testing::TempDir other;
    {
        auto first = make_cache(other.path());
        first->request(standby);
        ASSERT_TRUE(journal_reaches(1));
    }
    ASSERT_TRUE(testing::artwork_threads_end());
    const std::filesystem::path good = other / ArtworkCache::DIRECTORY / (digest + ".jpg");
    ASSERT_TRUE(std::filesystem::exists(good));

    using Place = void (*)(const std::filesystem::path& target, const std::filesystem::path& good);
    // Two ways of spoiling the cached name: a regular file with the wrong bytes, and a link whose
    // target has the right bytes. The second shows that a matching digest is not enough when the
    // entry is a link.
    struct Case {
        const char* name;
        Place place;
    };
    const Case cases[] = {
        {"other content", [](const std::filesystem::path& target,
                             const std::filesystem::path&) { replace_file(target, "\xFF\xD8\xFF damaged"); }},
        {"a link to the right content",
         [](const std::filesystem::path& target, const std::filesystem::path& right) {
             std::filesystem::create_symlink(right, target);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        auto cache = make_cache(root.path());
        const std::filesystem::path target = cache->directory() / (digest + ".jpg");
        // The entry is placed after the cache is built, because its folder must exist, and before
        // the first request, so the worker finds the name already taken.
        c.place(target, good);
        const std::size_t before = journal_->size();
        const std::size_t downloads = fetched().size();
        const bool link = std::filesystem::is_symlink(target);
        // Reading follows a link, so in the second case this is the good copy's content, and the
        // later comparison shows that the link's target was not altered either.
        const std::string content = read_file(target);

        cache->request(standby);
        ASSERT_TRUE(journal_reaches(before + 1));
        // Moves the clock past the retry wait; otherwise the second request would be put off and
        // no second event would come. The second refusal shows that a retry does not overwrite the
        // damaged entry either.
        clock_->now.store(clock_->now.load() + ArtworkCache::RETRY_SECONDS);
        cache->request(standby);
        ASSERT_TRUE(journal_reaches(before + 2));
        EXPECT_EQ(journal_->seen()[before], Event(ArtworkCache::UNAVAILABLE, digest));
        EXPECT_EQ(journal_->seen()[before + 1], Event(ArtworkCache::UNAVAILABLE, digest));
        EXPECT_EQ(cache->request(standby), std::nullopt);
        // The occupied name is refused without asking the simulator, so neither attempt costs a
        // download.
        EXPECT_EQ(fetched().size(), downloads);
        EXPECT_EQ(std::filesystem::is_symlink(target), link);
        EXPECT_EQ(read_file(target), content);
        cache.reset();
        EXPECT_TRUE(testing::artwork_threads_end());
    }
}

TEST_F(ArtworkDownload, CloseDoesNotWaitForTheDownloadUnderWay) {
    // Held back until its time-out, or released after close: either way the download ends as it
    // would have, and the worker then ends without taking the next wish.
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released after close" : "held back");
        testing::TempDir root;
        auto cache = make_cache(root.path());
        const std::string standby = club_.cover("standby");
        const std::size_t before = journal_->size();
        const std::size_t downloads = fetched().size();
        ASSERT_TRUE(stall_download(*cache, standby));

        cache->close();
        // A wish made after close is ignored; the count of one download at the end shows that the
        // night picture was not fetched later either.
        EXPECT_EQ(cache->request(club_.cover("night")), std::nullopt);
        if (release) club_.command("covers ok");
        // Waits for the worker itself instead of the journal, so the exact count below is final.
        // When the answer is held back, this lasts until the download times out.
        EXPECT_TRUE(testing::artwork_threads_end());
        ASSERT_EQ(journal_->size(), before + 1);
        EXPECT_EQ(journal_->seen().back(),
                  Event(release ? ArtworkCache::CACHED : ArtworkCache::UNAVAILABLE, cover_digest(standby)));
        // Closing does not discard a download that succeeds: the released picture is still stored
        // under its digest, while the timed-out one leaves no file.
        EXPECT_EQ(std::filesystem::exists(cache->directory() / (cover_digest(standby) + ".jpg")), release);
        EXPECT_EQ(fetched().size(), downloads + 1);
        // Ends the stall in the held-back case too, so the next round starts with a simulator that
        // answers.
        club_.command("covers ok");
    }
}

}  // namespace
}  // namespace lumarest
