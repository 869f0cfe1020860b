// Design update checks: the decisions of one check over a scripted site, the downloads against a
// TLS test server, and the worker's loop.

#include "designs/renderer_updates.h"

#include <atomic>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "designs/design_fixture.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::fails_with;
using testing::TempDir;
using testing::write_design;

// Nothing is looked up under this name: the tests that use it replace the fetch with FakeSite,
// which matches addresses as exact strings.
constexpr const char* SITE = "https://site.test";
const std::string MANIFEST_ADDRESS = std::string(SITE) + "/broadcast/design/current.json";

// The club site as a map of addresses to bodies; every fetch is recorded.
class FakeSite {
public:
    // Replaces the body at this one address and leaves the others, so archives published earlier
    // stay available. The lock is needed because a started worker fetches on its own thread.
    void put(const std::string& address, std::string body) {
        std::lock_guard hold(mutex_);
        bodies_[address] = std::move(body);
    }
    // The manifest's bundle url is a path, so the site's origin goes in front of it. The two
    // bodies are put under separate locks, so a fetch in between could see the new manifest
    // without its archive; the tests publish while no check is running.
    void publish(const Package& package) {
        put(MANIFEST_ADDRESS, canonical(package.manifest));
        put(SITE + package.manifest["bundle"]["url"].get<std::string>(), package.archive);
    }
    // The address is recorded before the lookup, so a fetch that fails counts too. An unknown
    // address throws a 404, a body over the limit the same ValueError text as the real download; a
    // body of exactly `limit` bytes passes.
    std::string fetch(const std::string& address, std::size_t limit) {
        std::lock_guard hold(mutex_);
        fetched_.push_back(address);
        const auto found = bodies_.find(address);
        if (found == bodies_.end()) throw HttpStatusError("not found", 404, HttpHeaders());
        if (found->second.size() > limit) throw ValueError("Обновление оформления слишком большое");
        return found->second;
    }
    std::vector<std::string> fetched() const {
        std::lock_guard hold(mutex_);
        return fetched_;
    }
    // Clears the record but keeps the bodies, so that a later check of fetched() sees just the
    // fetches made since.
    void forget() {
        std::lock_guard hold(mutex_);
        fetched_.clear();
    }
    // Also drops the bodies: until something is put again, every fetch ends in a 404.
    void reset() {
        std::lock_guard hold(mutex_);
        bodies_.clear();
        fetched_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> fetched_;
};

// Runs checks against FakeSite with a store in a temporary folder. The members are destroyed in
// reverse order, so the store goes before the folder it works in.
class RendererUpdatesTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "root";
    FakeSite site;
    std::unique_ptr<RendererStore> store;

    void SetUp() override {
        write_design(dir / "builtin", "built-in");
        store = std::make_unique<RendererStore>(root, dir / "builtin");
    }

    // The tag goes into the design's texts and its logo, so two packages with one serial and
    // different tags differ in content. That is how the tests make a version that changed without
    // a new number. package("one", 1) has the revision "20261007.1".
    Package package(const std::string& tag, long long serial) {
        const fs::path folder = dir / ("design-" + tag);
        write_design(folder, tag, {{"logo.png", "png " + tag}});
        return bundle(folder, "20261007." + std::to_string(serial), serial);
    }

    // The worker is returned without being started. Tests call check() on their own thread, where
    // its exceptions reach them directly. The stop event is ignored because FakeSite answers at
    // once.
    std::unique_ptr<RendererUpdates> updates(RendererUpdates::Notify notify = {}) {
        RendererUpdatesOptions options;
        options.origin = SITE;
        options.fetch = [this](const std::string& address, std::size_t limit, const Event&) {
            return site.fetch(address, limit);
        };
        return std::make_unique<RendererUpdates>(*store, std::move(notify), options);
    }
};

TEST_F(RendererUpdatesTest, ANewerReleaseIsDownloadedInstalledAndOffered) {
    const Package first = package("one", 1);
    site.publish(first);
    auto worker = updates();
    const RendererResult result = worker->check();
    EXPECT_EQ(result.text, RENDERER_READY_TEXT);
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->serial, 1);
    EXPECT_EQ(store->cached(first.manifest), *result.release);
    EXPECT_EQ(store->current().serial, 0) << "a check never applies";
    // One fetch for the manifest and one for the archive.
    EXPECT_EQ(site.fetched().size(), 2u);

    // Offered again from the cache on the next check, and by a new worker, without a download.
    site.forget();
    EXPECT_EQ(worker->check().release, result.release);
    // The new worker shares only the store and the site with the first, so the release must be
    // found through the store and not in the first worker's memory.
    EXPECT_EQ(updates()->check().release, result.release);
    EXPECT_EQ(site.fetched(), std::vector<std::string>(2, MANIFEST_ADDRESS));
}

TEST_F(RendererUpdatesTest, TheDesignInUseAgainstTheSite) {
    const Package same = package("one", 1);
    // Installing alone does not put a design in use; activate makes it the current one that
    // check() compares with the site.
    store->activate(store->install(same.manifest, same.archive));

    site.publish(same);
    RendererResult result = updates()->check();
    EXPECT_EQ(result.text, RENDERER_CURRENT_TEXT);
    EXPECT_EQ(result.current, "20261007.1");
    EXPECT_FALSE(result.release);

    // The same serial with another archive: a version changed without a new number.
    site.publish(package("changed", 1));
    EXPECT_TRUE(fails_with<ValueError>([&] { updates()->check(); }, "Версия оформления изменилась без нового номера"));

    // An older serial is nothing newer either.
    store->activate(store->install(package("two", 2).manifest, package("two", 2).archive));
    site.publish(same);
    EXPECT_EQ(updates()->check().text, RENDERER_CURRENT_TEXT);
}

TEST_F(RendererUpdatesTest, ASiteThatGoesBackGetsTheReadyReleaseOfferedAgain) {
    // One worker serves all three checks. Release 7 is installed but never activated, so the
    // built-in design with serial 0 stays in use throughout.
    auto worker = updates();
    site.publish(package("seven", 7));
    const auto seven = worker->check().release;
    ASSERT_TRUE(seven);
    site.forget();
    // Serial 6 is newer than the 0 in use but older than the 7 already prepared, so 7 is offered
    // again and the archive of 6 is not fetched.
    site.publish(package("six", 6));
    const RendererResult result = worker->check();
    EXPECT_EQ(result.text, RENDERER_READY_TEXT);
    EXPECT_EQ(result.release, seven);
    EXPECT_EQ(site.fetched(), std::vector<std::string>{MANIFEST_ADDRESS}) << "no archive download";

    // The serial equals that of the prepared release but the content differs. The error has its
    // own text, distinct from the one for the design in use.
    site.publish(package("seven-changed", 7));
    EXPECT_TRUE(fails_with<ValueError>([&] { worker->check(); },
                                       "Подготовленная версия оформления изменилась без нового номера"));
}

TEST_F(RendererUpdatesTest, APreviousReleaseChangedWithoutANewNumberIsRefused) {
    const Package two = package("two", 2);
    const Package three = package("three", 3);
    store->activate(store->install(two.manifest, two.archive));
    store->activate(store->install(three.manifest, three.archive));
    // After the two activations 3 is in use and 2 is the previous release; activating the previous
    // one swaps them.
    store->activate(*store->previous(), true);  // back on 2, 3 is the previous one
    // Serial 3 is above the 2 in use and would pass for an ordinary update. Only the comparison
    // with the previous release shows that this 3 has other content.
    site.publish(package("three-changed", 3));
    EXPECT_TRUE(fails_with<ValueError>([&] { updates()->check(); },
                                       "Предыдущая версия оформления изменилась без нового номера"));
}

TEST_F(RendererUpdatesTest, EveryFailureBecomesTheGenericTextAndChangesNothing) {
    const Package good = package("one", 1);
    const std::string archive_address = SITE + good.manifest["bundle"]["url"].get<std::string>();
    // Each arrangement starts from an emptied site. With "no manifest" the first fetch gets a 404,
    // with "no archive" the second. The last two keep the manifest of the good package and change
    // the archive's length by one byte, up or down, so the two no longer match.
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no manifest", [] {}},
        {"not a manifest", [&] { site.put(MANIFEST_ADDRESS, "{\"contract\": 1}"); }},
        {"no archive", [&] { site.put(MANIFEST_ADDRESS, canonical(good.manifest)); }},
        {"an archive one byte longer",
         [&] {
             site.publish(good);
             site.put(archive_address, good.archive + "x");
         }},
        {"an archive one byte shorter",
         [&] {
             site.publish(good);
             site.put(archive_address, good.archive.substr(0, good.archive.size() - 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and store, so the check for leftovers below sees only what
        // this case wrote.
        TempDir fresh;
        write_design(fresh / "builtin", "built-in");
        store = std::make_unique<RendererStore>(fresh / "root", fresh / "builtin");
        site.reset();
        c.arrange();
        std::vector<RendererResult> results;
        RendererUpdatesOptions options;
        options.origin = SITE;
        // With an hour between checks, the one result expected below can only be that of the first
        // check.
        options.interval = 3600;
        options.fetch = [this](const std::string& address, std::size_t limit, const Event&) {
            return site.fetch(address, limit);
        };
        Event posted;
        // The worker is started here, unlike in the tests that call check() themselves: it is the
        // loop that turns an exception into the generic text. It is declared after `results` and
        // `posted`, which its callback uses, so they outlive it.
        RendererUpdates worker(
            *store,
            [&](const RendererResult& result) {
                // The callback runs on the worker's thread. The result is stored before the event
                // is set, so the waiting test cannot wake to an empty vector.
                results.push_back(result);
                posted.set();
            },
            options);
        worker.start();
        ASSERT_TRUE(posted.wait(std::chrono::seconds(30)));
        // Closed before `results` is read, because the vector has no lock of its own.
        worker.close();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].text, RENDERER_FAILED_TEXT);
        EXPECT_FALSE(results[0].release);
        EXPECT_EQ(store->current().serial, 0);
        // is_empty throws for a missing path, so this also requires the releases folder to exist.
        EXPECT_TRUE(fs::is_empty(fresh / "root" / "renderer-updates" / "releases")) << "nothing half-written";
    }
}

// ---- the worker ---------------------------------------------------------------------------------

TEST_F(RendererUpdatesTest, TwoRequestsDuringOneCheckLeadToExactlyOneMore) {
    site.publish(package("one", 1));
    // first_started tells the test that the first check is inside its fetch, and gate holds it
    // there until both requests have been made.
    Event gate, first_started;
    std::atomic<int> checks = 0;
    std::atomic<int> posted = 0;
    RendererUpdatesOptions options;
    options.origin = SITE;
    options.interval = 3600;
    options.fetch = [&](const std::string& address, std::size_t limit, const Event&) {
        // Only manifest fetches count as checks, since a check may fetch an archive as well. The
        // address is compared first, so an archive fetch does not raise the counter. The wait has
        // a limit, so a test that fails early does not leave the worker blocked for good.
        if (address == MANIFEST_ADDRESS && ++checks == 1) {
            first_started.set();
            gate.wait(std::chrono::seconds(60));
        }
        return site.fetch(address, limit);
    };
    RendererUpdates worker(
        *store, [&](const RendererResult&) { ++posted; }, options);
    worker.start();
    ASSERT_TRUE(first_started.wait(std::chrono::seconds(30)));
    // Both requests arrive while the first check is held, so they must merge: the first check and
    // one more make 2 results, not 3.
    worker.request_check();
    worker.request_check();
    gate.set();
    ASSERT_TRUE(testing::eventually([&] { return posted == 2; }, std::chrono::seconds(30)));
    // The interval is an hour: a third check could only come from a lost or doubled wake.
    EXPECT_FALSE(testing::eventually([&] { return checks > 2; }, std::chrono::milliseconds(300)));
    worker.close();
    // Read again after close, when the worker can start no further check.
    EXPECT_EQ(checks, 2);
}

// ---- downloads against a TLS server -------------------------------------------------------------

class RendererDownloadTest : public ::testing::Test {
protected:
    // Here the download is the real one, over TLS to a local server; the store is needed to
    // construct the worker and, in the tests that run a check, to install into.
    TempDir dir;
    std::unique_ptr<RendererStore> store;
    testing::TestHttpServer server;

    void SetUp() override {
        write_design(dir / "builtin", "built-in");
        store = std::make_unique<RendererStore>(dir / "root", dir / "builtin");
    }

    // The return value is built directly in the caller, without a copy or move, so tests can use
    // it as a temporary. An empty origin means the fixture's server.
    RendererUpdates updates(std::string origin = {}) {
        RendererUpdatesOptions options;
        options.origin = origin.empty() ? server.origin("localhost") : origin;
        options.tls = testing::test_ca_client_configuration();
        return RendererUpdates(*store, {}, options);
    }
    // The name is appended unchanged, so a test can also build addresses that leave the folder,
    // such as "../current.json".
    std::string address(const std::string& name) const {
        return server.origin("localhost") + "/broadcast/design/" + name;
    }
};

TEST_F(RendererDownloadTest, AGoodBodyWithItsHeaders) {
    server.set_handler(
        [](const testing::RecordedRequest&) { return testing::TestReply{testing::http_answer(200, "{}")}; });
    Event stop;
    EXPECT_EQ(updates().download(address("current.json"), MAX_MANIFEST, stop), "{}");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/broadcast/design/current.json");
    EXPECT_EQ(requests[0].headers.get("User-Agent"), "Ravelto-Renderer/1");
    EXPECT_EQ(requests[0].headers.get("Cache-Control"), "no-cache");
}

TEST_F(RendererDownloadTest, RefusedAnswersAndAddresses) {
    // One byte over the limit, the smallest body that has to be refused.
    const std::string big(MAX_MANIFEST + 1, 'x');
    const struct {
        const char* name;
        QByteArray answer;
        const char* text;  // the ValueError's text; empty for an HTTP status error
    } cases[] = {
        {"redirect", testing::http_answer(302, "", {{"Location", "https://localhost/elsewhere"}}),
         "Адрес обновления оформления изменился"},
        {"not 200", testing::http_answer(203, "{}"), "Обновление оформления недоступно"},
        {"length above the limit", testing::http_answer(200, QByteArray::fromStdString(big)),
         "Обновление оформления слишком большое"},
        {"body past the limit without a length",
         testing::http_answer(200, QByteArray::fromStdString(big), {{"Connection", "close"}}, false),
         "Обновление оформления слишком большое"},
        {"404", testing::http_answer(404, "{}"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_handler([&](const testing::RecordedRequest&) { return testing::TestReply{c.answer, 0, -1, true}; });
        Event stop;
        auto attempt = [&] { updates().download(address("current.json"), MAX_MANIFEST, stop); };
        // An empty text marks the 404 case, which ends in an HttpStatusError instead of a
        // ValueError.
        if (*c.text)
            EXPECT_TRUE(fails_with<ValueError>(attempt, c.text));
        else
            EXPECT_THROW(attempt(), HttpStatusError);
    }

    // Outside the site's design folder nothing is sent.
    const auto sent = server.requests().size();
    Event stop;
    // In turn: a neighbouring folder, a dot segment that climbs out, a subfolder, no file name,
    // and the right path on another host. The unchanged request count below shows that they are
    // refused before anything is sent.
    for (const std::string& outside :
         {server.origin("localhost") + "/broadcast/other/current.json", address("../current.json"),
          address("x/current.json"), address(""), std::string("https://elsewhere.test/broadcast/design/current.json")})
        EXPECT_TRUE(fails_with<ValueError>([&] { updates().download(outside, MAX_MANIFEST, stop); },
                                           "Недопустимый источник оформления"))
            << outside;
    EXPECT_EQ(server.requests().size(), sent);
}

// The archive's Content-Length as the site sends it: one header of decimal digits, or none, is read;
// anything else fails the check, whatever Qt makes of it, and the release is neither installed nor
// offered. Spaces around the value are the header's framing, which Qt strips before we see it.
TEST_F(RendererDownloadTest, AnArchiveLengthThatIsNotDigitsFailsTheCheck) {
    write_design(dir / "design", "site");
    const Package site = bundle(dir / "design", "20261007.1", 1);
    const QByteArray archive = QByteArray::fromStdString(site.archive);
    // Taken from the real archive, so the accepted spellings match the body. For a size of 1234,
    // "00" + length is "001234", the same number, while "digits apart" is "1 234".
    const QByteArray length = QByteArray::number(archive.size());
    const struct {
        const char* name;
        std::vector<QByteArray> lengths;  // each a Content-Length header line's value
        bool installs;
    } cases[] = {
        {"digits", {length}, true},
        {"leading zeros", {"00" + length}, true},
        {"no length, read to the close", {}, true},
        {"space before the value", {" " + length}, true},
        // Qt drops a header without a value before anyone sees it: read to the close, as without one.
        {"empty", {""}, true},
        {"a letter after the digits", {length + "x"}, false},
        {"a plus sign", {"+" + length}, false},
        {"minus one", {"-1"}, false},
        {"an exponent", {"1e5"}, false},
        {"hexadecimal", {"0x" + QByteArray::number(archive.size(), 16)}, false},
        {"digits apart", {length.left(1) + " " + length.mid(1)}, false},
        {"two equal headers", {length, length}, false},
        {"more digits than any integer", {"99999999999999999999999999"}, false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.set_handler([&](const testing::RecordedRequest& request) {
            // The manifest is answered correctly in each case, so the outcome depends on the
            // archive's headers alone.
            if (request.target == "/broadcast/design/current.json")
                return testing::TestReply{
                    testing::http_answer(200, QByteArray::fromStdString(canonical(site.manifest))), 0, -1, true};
            // The answer is put together by hand because the header has to be malformed, repeated
            // or left out at will. An empty `lengths` adds no line at all, and the extra line
            // break below ends the headers.
            QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n";
            for (const QByteArray& value : c.lengths) answer += "Content-Length: " + value + "\r\n";
            return testing::TestReply{answer + "\r\n" + archive, 0, -1, true};
        });
        const auto folder = dir / ("store-" + std::to_string(run++));
        write_design(folder / "builtin", "built-in");
        // A new store for each case: a release installed by an earlier one would be offered from
        // the cache without its archive being downloaded.
        RendererStore fresh(folder / "root", folder / "builtin");
        RendererUpdatesOptions options;
        options.origin = server.origin("localhost");
        options.tls = testing::test_ca_client_configuration();
        RendererUpdates worker(fresh, {}, options);
        if (c.installs) {
            const RendererResult result = worker.check();
            EXPECT_EQ(result.text, RENDERER_READY_TEXT);
            EXPECT_EQ(fresh.cached(site.manifest), *result.release);
        } else {
            EXPECT_THROW(worker.check(), ValueError);
            // A refused release leaves nothing to read, so looking it up fails in the file system.
            // Without this, a check that installed first and threw afterwards would pass.
            EXPECT_THROW(fresh.cached(site.manifest), std::filesystem::filesystem_error) << "not installed";
        }
    }
}

TEST_F(RendererDownloadTest, StopEndsAStalledDownloadAndAnUntrustedSiteFails) {
    server.set_handler([](const testing::RecordedRequest&) {
        return testing::TestReply{testing::http_answer(200, QByteArray(1000, 'x')), 0, 100};
    });
    Event stop;
    // Set before the download begins, so the call must end without contacting the server.
    stop.set();
    EXPECT_THROW(updates().download(address("current.json"), MAX_MANIFEST, stop), InterruptedError);
    EXPECT_TRUE(server.requests().empty()) << "a stopped download sends nothing";

    stop.clear();
    // Waits until the server has seen the request, so the stop meets a download under way and not
    // one that has yet to start. The thread joins itself at the end of the scope, before `stop` is
    // destroyed.
    std::jthread stopper([&] {
        if (server.wait_for_requests(1, std::chrono::seconds(30))) stop.set();
    });
    EXPECT_TRUE(fails_with<InterruptedError>([&] { updates().download(address("current.json"), MAX_MANIFEST, stop); },
                                             "Загрузка оформления остановлена"));

    // Origin and address both name this second server, so the address is accepted and the failure
    // has to come from the connection. A refused address would give a ValueError instead.
    testing::TestHttpServer wrong({true, testing::wrong_host_certificate()});
    Event never;
    EXPECT_THROW(updates(wrong.origin("localhost"))
                     .download(wrong.origin("localhost") + "/broadcast/design/current.json", MAX_MANIFEST, never),
                 ConnectionError);
}

TEST_F(RendererDownloadTest, CloseDuringAStalledDownloadEndsTheWorkerAndPostsNothing) {
    server.set_handler([](const testing::RecordedRequest&) {
        return testing::TestReply{testing::http_answer(200, QByteArray(1000, 'x')), 0, 100};
    });
    std::atomic<int> posted = 0;
    RendererUpdatesOptions options;
    options.origin = server.origin("localhost");
    options.tls = testing::test_ca_client_configuration();
    RendererUpdates worker(
        *store, [&](const RendererResult&) { ++posted; }, options);
    worker.start();
    // Without this wait, close could come before the download and the test would not exercise a
    // stalled one.
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(30)));
    EXPECT_TRUE(worker.close());
    // Checked after close, when no callback can follow. A check that was stopped posts nothing,
    // unlike a failed one, which posts the generic text.
    EXPECT_EQ(posted, 0);
}

}  // namespace
}  // namespace lumarest
