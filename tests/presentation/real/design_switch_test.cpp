// A design apply and rollback on air: the design store, the overlay server and the OBS client of
// the program against a real OBS Studio (headless, started by the suite), the cards source read
// back by an independent client, and the page loaded by headless Chromium from the address that
// OBS holds.

#include <gtest/gtest.h>

#include "core/errors.h"
#include "designs/design_fixture.h"
#include "designs/renderer_store.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_presentation.h"
#include "server/public_server.h"
#include "support/expect_error.h"
#include "support/headless_chromium.h"
#include "support/obs_operator_client.h"
#include "support/suite_obs.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::chromium_dom;
using testing::write_bytes;

// A design whose scripts write its tag into the page, so the DOM tells which revision's files the
// browser ran: index.html loads graphic.js, which imports card-model.mjs.
void write_tagged_design(const fs::path& folder, const std::string& tag) {
    write_bytes(folder / "index.html", "<!doctype html><title>" + tag +
                                           "</title><link rel=stylesheet href=graphic.css>"
                                           "<script type=module src=graphic.js></script>");
    write_bytes(folder / "graphic.js",
                "import { design } from './card-model.mjs';\ndocument.documentElement.dataset.design = design;\n");
    write_bytes(folder / "graphic.css", "html { background: transparent; }\n");
    write_bytes(folder / "card-model.mjs", "export const design = 'design-" + tag + "';\n");
}

// The tag that the page at `url` ran, as headless Chromium sees it.
std::string design_at(const std::string& url) {
    const std::string dom = chromium_dom(url);
    const auto at = dom.find("data-design=\"");
    if (at == std::string::npos) return "no design in: " + dom;
    const auto start = at + 13;
    return dom.substr(start, dom.find('"', start) - start);
}

class DesignSwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { obs_.start("design_switch"); }
    static void TearDownTestSuite() { obs_.stop(); }

    void SetUp() override {
        ASSERT_TRUE(obs_.started()) << "OBS did not start: " << obs_.error();
        write_tagged_design(dir / "builtin", "built-in");
        store = std::make_unique<RendererStore>(dir / "root", dir / "builtin");
        const Release current = store->current();
        server = std::make_unique<PublicServer>(current.directory, current.digest, served_files(current));
        hand = std::make_unique<testing::ObsOperatorClient>(obs_->port(), obs_->password());
        // A scene of this test's own: the tests share one OBS.
        const std::string scene =
            std::string("Оформление «") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "»";
        hand->call("CreateScene", {{"sceneName", scene}});
        obs = std::make_unique<ObsAdapter>(dir / "root", server->url(), [] { return true; });
        obs->connect(obs_->port(), obs_->password());
        obs->prepare(scene);
        presenter = std::make_unique<RendererPresentation>(*store, *server, *obs, [] { return true; });
    }
    void TearDown() override {
        if (server) server->close();
    }

    Release ready(const std::string& tag, long long serial) {
        write_tagged_design(dir / tag, tag);
        const Package package = bundle(dir / tag, "20261007." + std::to_string(serial), serial);
        return store->install(package.manifest, package.archive);
    }
    // The cards source's address as OBS holds it.
    std::string cards_url() {
        return hand->call("GetInputSettings", {{"inputName", obs->identity().inputName}})["inputSettings"]["url"];
    }

    static inline testing::SuiteObs obs_;
    testing::TempDir dir;
    std::unique_ptr<RendererStore> store;
    std::unique_ptr<PublicServer> server;
    std::unique_ptr<testing::ObsOperatorClient> hand;
    std::unique_ptr<ObsAdapter> obs;
    std::unique_ptr<RendererPresentation> presenter;
};

TEST_F(DesignSwitchTest, ApplyAndRollbackRepointTheCardsSourceAndTheBrowserGetsTheNewFiles) {
    const std::string old_url = server->url();
    ASSERT_EQ(cards_url(), old_url);
    EXPECT_EQ(design_at(old_url), "design-built-in");
    ASSERT_TRUE(server->loaded()) << "the page on air: only a repointing changes it now";

    const Release one = ready("one", 1);
    presenter->receive({RENDERER_READY_TEXT, std::nullopt, one});
    ASSERT_EQ(presenter->state().pending, "20261007.1");

    // At every point where the transaction may still stop, the old address answers the old design;
    // OBS holds it until the repointing, which comes before the store's switch.
    std::vector<std::pair<std::string, std::string>> during;
    RendererState state = presenter->apply(std::nullopt, [&] { during.emplace_back(cards_url(), design_at(old_url)); });
    ASSERT_EQ(during.size(), 3u) << "after the locks, before the OBS write, before the store switch";
    EXPECT_EQ(during[0].first, old_url);
    EXPECT_EQ(during[1].first, old_url);
    EXPECT_EQ(during[2].first, server->url_for(one.digest));
    for (const auto& [url, design] : during) EXPECT_EQ(design, "design-built-in");
    EXPECT_EQ(state.text, "Новое оформление применено");
    EXPECT_EQ(state.current, "20261007.1");

    const std::string new_url = server->url_for(one.digest);
    EXPECT_NE(new_url, old_url);
    EXPECT_EQ(cards_url(), new_url);
    EXPECT_EQ(server->url(), new_url);
    EXPECT_EQ(design_at(new_url), "design-one");
    EXPECT_EQ(design_at(old_url), "design-built-in") << "a page still open on the old revision keeps working";
    EXPECT_EQ(store->current(), one);

    state = presenter->rollback();
    EXPECT_EQ(state.text, "Предыдущее оформление восстановлено");
    EXPECT_EQ(state.current, "Встроенное");
    EXPECT_EQ(cards_url(), old_url);
    EXPECT_EQ(server->url(), old_url);
    EXPECT_EQ(design_at(cards_url()), "design-built-in");
    EXPECT_EQ(store->current().serial, 0);
}

// The operator's hand in OBS between two applies: a repointing never overwrites an address that is
// not the program's, and the old design stays on air.
TEST_F(DesignSwitchTest, AnAddressChangedInOBSIsNotOverwritten) {
    const std::string old_url = server->url();
    EXPECT_EQ(design_at(old_url), "design-built-in");
    const Release one = ready("one", 1);
    presenter->receive({RENDERER_READY_TEXT, std::nullopt, one});
    hand->call("SetInputSettings",
               {{"inputName", obs->identity().inputName}, {"inputSettings", {{"url", old_url + "&operator=1"}}}});
    EXPECT_TRUE(testing::fails_with<RuntimeError>([&] { presenter->apply(); },
                                                  "Плашки изменены оператором. Подготовьте их заново"));
    EXPECT_EQ(cards_url(), old_url + "&operator=1");
    EXPECT_EQ(server->url(), old_url);
    EXPECT_EQ(store->current().serial, 0);
    EXPECT_EQ(presenter->state().pending, "20261007.1");
}

}  // namespace
}  // namespace lumarest
