// The design tab wired to the coordinator: update results, manual applies and rollbacks on the
// single worker, and their failures.

#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_harness.h"
#include "core/event.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"
#include "presentation/renderer_presentation.h"
#include "ui/main_panel.h"
#include "ui/renderer_panel.h"

namespace lumarest {
namespace {

using namespace std::chrono_literals;

constexpr const char* QUIETLY_LOADED = "Новое оформление загружено автоматически";

// The club site offering the built-in design's files again as release 1.
std::map<std::string, std::string> site_with_release_one() {
    const Package package = bundle(testing::builtin_design_source(), "20261007.1", 1);
    return {
        {std::string(testing::SITE_ORIGIN) + "/broadcast/design/current.json", canonical(package.manifest)},
        {std::string(testing::SITE_ORIGIN) + package.manifest["bundle"]["url"].get<std::string>(), package.archive}};
}

struct DesignActions : ::testing::Test {
    testing::AppHarness harness{{.platform = PLATFORM_LINUX,
                                 .backend = "http://127.0.0.1:9",
                                 .session_publishes = true,
                                 .session_posts = true,
                                 .credentials_setup = {},
                                 .site = site_with_release_one(),
                                 .root = {}}};
    App& app = *harness.app;

    const std::string& status() { return app.renderer_panel().status().get(); }
};

TEST_F(DesignActions, TheDesignTabIsTheLastTabAndAReadyReleaseArrivesQuietly) {
    EXPECT_EQ(harness.window->tabs()->tabText(harness.window->tabs()->count() - 1), QString::fromUtf8("Оформление"));
    // The first check runs as the worker starts; nothing has loaded the page, OBS is not connected.
    harness.drain_until([&] { return status() == QUIETLY_LOADED; });
    EXPECT_EQ(app.renderer_panel().current().get(), "Текущее оформление: 20261007.1");
    EXPECT_EQ(app.store().current().serial, 1);
    EXPECT_EQ(app.server().url(), app.server().url_for(app.store().current().digest));
    EXPECT_TRUE(app.renderer_panel().rollback_button()->isEnabled());
    EXPECT_FALSE(app.renderer_panel().apply_button()->isEnabled());

    // Checked again on request: the same release is the design in use.
    app.renderer_panel().check_button()->click();
    harness.drain_until([&] { return status() == "Оформление актуально"; });
}

TEST_F(DesignActions, TwoRollbacksAskedForWhileBusyRunOnce) {
    harness.drain_until([&] { return status() == QUIETLY_LOADED; });
    Event release;
    app.submit(
        [&] {
            release.wait(30s);
            return App::Result();
        },
        {});
    ASSERT_TRUE(app.busy());
    app.renderer_panel().rollback_button()->click();
    app.renderer_panel().rollback_button()->click();
    app.drain();
    EXPECT_EQ(app.store().current().serial, 1) << "nothing starts while busy";
    release.set();
    harness.drain_until([&] { return status() == "Предыдущее оформление восстановлено"; });
    harness.finish_action();
    for (int i = 0; i < 5; ++i) app.drain();
    harness.finish_action();
    // A second rollback would have gone back to release 1.
    EXPECT_EQ(app.store().current().serial, 0);
    EXPECT_EQ(app.renderer_panel().current().get(), "Текущее оформление: Встроенное");
}

TEST_F(DesignActions, AFailedDesignActionShowsOnBothTabs) {
    harness.drain_until([&] { return status() == QUIETLY_LOADED; });
    // Once the page is loaded, a rollback needs OBS to repoint the cards on air.
    std::string page = app.server().url();
    page = page.substr(page.find('/', std::string("http://").size()));
    ASSERT_EQ(app.server().respond("GET", page.substr(0, page.find('?'))).status, 200);
    app.renderer_panel().rollback_button()->click();
    const std::string text = "Подключите OBS и подготовьте плашки; рабочее оформление сохранено";
    harness.drain_until([&] { return status() == text; });
    EXPECT_EQ(app.main_panel().obs_text().get(), text);
    EXPECT_EQ(app.store().current().serial, 1);
    EXPECT_FALSE(app.busy());
}

}  // namespace
}  // namespace lumarest
