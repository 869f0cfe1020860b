// Design update checks against the club site as production serves it: nginx over HTTPS with the test
// CA's certificate, the real download, and packages published by design_site.

#include <atomic>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "designs/design_fixture.h"
#include "designs/renderer_store.h"
#include "designs/renderer_updates.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/nginx_site.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::fails_with;
using testing::NginxSite;
using testing::SiteSwitch;
using testing::TempDir;

class RendererSiteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site_ = new NginxSite(); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void TearDown() override {
        site_->set(SiteSwitch::redirect, false);
        site_->set(SiteSwitch::stall, false);
    }

    TempDir dir;
    int stores_ = 0;
    NginxSite& site = *site_;
    std::unique_ptr<RendererStore> store = fresh_store();

    std::unique_ptr<RendererStore> fresh_store() {
        const fs::path folder = dir / ("store-" + std::to_string(stores_++));
        testing::write_design(folder / "builtin", "built-in");
        return std::make_unique<RendererStore>(folder / "root", folder / "builtin");
    }
    fs::path releases() const {
        return dir / ("store-" + std::to_string(stores_ - 1)) / "root" / "renderer-updates" / "releases";
    }

    Package publish(const std::string& tag, long long serial) {
        const fs::path folder = dir / ("design-" + tag);
        testing::write_design(folder, tag, {{"logo.png", "png " + tag}});
        return site.publish(folder, "20261007." + std::to_string(serial), serial);
    }
    RendererUpdatesOptions options(const std::string& origin = {}) const {
        RendererUpdatesOptions result;
        result.origin = origin.empty() ? site.origin() : origin;
        result.tls = testing::test_ca_client_configuration();
        result.interval = 3600;
        return result;
    }

    static NginxSite* site_;
};

NginxSite* RendererSiteTest::site_ = nullptr;

TEST_F(RendererSiteTest, ANewerReleaseIsDownloadedVerifiedInstalledAndOffered) {
    const Package one = publish("one", 1);
    RendererUpdates worker(*store, {}, options());
    RendererResult result = worker.check();
    EXPECT_EQ(result.text, RENDERER_READY_TEXT);
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->digest, sha(canonical(one.manifest)));
    EXPECT_EQ(store->cached(one.manifest), *result.release) << "installed and intact";
    EXPECT_EQ(store->current().serial, 0) << "a check never applies";

    store->activate(*result.release);
    EXPECT_EQ(worker.check().text, RENDERER_CURRENT_TEXT);

    const Package two = publish("two", 2);
    result = worker.check();
    ASSERT_TRUE(result.release);
    EXPECT_EQ(result.release->serial, 2);
    EXPECT_EQ(result.release->revision, "20261007.2");
    EXPECT_EQ(store->cached(two.manifest), *result.release);
}

// Each bad answer: the worker posts the generic text, the store keeps nothing, and the reason
// (which the operator never sees) is the one the answer calls for.
TEST_F(RendererSiteTest, EveryBadAnswerIsRefusedAndTheStoreIsUnchanged) {
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* reason;  // the ValueError of `check`; empty: any ValueError of the archive reader
    } cases[] = {
        {"damaged package", [&] { site.damage_package(); }, ""},
        {"wrong digest", [&] { site.wrong_digest(); }, "Оформление загружено не полностью"},
        {"oversized manifest", [&] { site.oversize_manifest(); }, "Обновление оформления слишком большое"},
        {"redirect", [&] { site.set(SiteSwitch::redirect, true); }, "Адрес обновления оформления изменился"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(std::string("bad-") + c.name, 3);
        c.arrange();
        store = fresh_store();
        RendererUpdates probe(*store, {}, options());
        if (*c.reason)
            EXPECT_TRUE(fails_with<ValueError>([&] { probe.check(); }, c.reason));
        else
            EXPECT_THROW(probe.check(), ValueError);

        std::vector<RendererResult> results;
        Event posted;
        RendererUpdates worker(
            *store,
            [&](const RendererResult& result) {
                results.push_back(result);
                posted.set();
            },
            options());
        worker.start();
        ASSERT_TRUE(posted.wait(std::chrono::seconds(60)));
        EXPECT_TRUE(worker.close());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].text, RENDERER_FAILED_TEXT);
        EXPECT_FALSE(results[0].release);
        EXPECT_EQ(store->current().serial, 0);
        EXPECT_TRUE(fs::is_empty(releases())) << "nothing half-written";
        site.set(SiteSwitch::redirect, false);
    }
}

TEST_F(RendererSiteTest, AWrongHostNameAndAnUntrustedCertificateFail) {
    publish("trust", 4);
    Event never;
    RendererUpdates wrong_host(*store, {}, options(site.wrong_host_origin()));
    EXPECT_THROW(wrong_host.download(site.wrong_host_origin() + "/broadcast/design/current.json", MAX_MANIFEST, never),
                 ConnectionError);

    RendererUpdatesOptions system_trust = options();
    system_trust.tls = QSslConfiguration::defaultConfiguration();  // the system's CAs, not the test CA
    RendererUpdates untrusted(*store, {}, system_trust);
    EXPECT_THROW(untrusted.download(site.origin() + "/broadcast/design/current.json", MAX_MANIFEST, never),
                 ConnectionError);
    EXPECT_THROW(untrusted.check(), ConnectionError);
    EXPECT_EQ(store->current().serial, 0);

    // The same site through the trusted client answers: the refusals above are the certificates'.
    RendererUpdates trusted(*store, {}, options());
    EXPECT_EQ(trusted.check().text, RENDERER_READY_TEXT);
}

TEST_F(RendererSiteTest, AStalledDownloadEndsAtItsDeadlineOnTheWorkersClock) {
    publish("slow", 5);
    site.set(SiteSwitch::stall, true);
    // A clock that moves a quarter second each time it is read: the body's deadline passes after a
    // few of the client's ticks, whatever the machine's speed.
    std::atomic<double> now = 1000.0;
    RendererUpdatesOptions slow = options();
    slow.clock = [&now] { return now = now + 0.25; };
    RendererUpdates worker(*store, {}, slow);
    Event never;
    EXPECT_TRUE(fails_with<InterruptedError>(
        [&] { worker.download(site.origin() + "/broadcast/design/current.json", MAX_MANIFEST, never); },
        "Загрузка оформления остановлена"));
}

TEST_F(RendererSiteTest, CloseDuringAStalledDownloadEndsTheWorkerAndPostsNothing) {
    publish("stalled", 6);
    site.set(SiteSwitch::stall, true);
    std::atomic<int> posted = 0;
    // The client reads its clock on every tick of its request loop: a few reads after the fetch
    // began mean that the request is under way.
    std::atomic<bool> downloading = false;
    std::atomic<int> reads = 0;
    std::unique_ptr<RendererUpdates> worker;
    RendererUpdatesOptions stalled = options();
    const MonotonicClock steady = system_monotonic_clock();
    stalled.clock = [&] {
        if (downloading) ++reads;
        return steady();
    };
    stalled.fetch = [&](const std::string& address, std::size_t limit, const Event& stop) {
        downloading = true;
        return worker->download(address, limit, stop);
    };
    worker = std::make_unique<RendererUpdates>(
        *store, [&](const RendererResult&) { ++posted; }, stalled);
    worker->start();
    ASSERT_TRUE(testing::eventually([&] { return reads > 5; }, std::chrono::seconds(30)));
    EXPECT_TRUE(worker->close()) << "joined within its limit";
    EXPECT_EQ(posted, 0);
    EXPECT_TRUE(fs::is_empty(releases()));
}

}  // namespace
}  // namespace lumarest
