// Apply, rollback, the quiet switch and the automatic update, across a real design store, a real
// overlay server and the OBS client against the fake OBS.

#include "presentation/renderer_presentation.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/event.h"
#include "designs/design_fixture.h"
#include "designs/design_package.h"
#include "designs/renderer_store.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_auto_update.h"
#include "server/public_server.h"
#include "support/expect_error.h"
#include "support/fake_clock.h"
#include "support/fake_obs_server.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::fails_with;
using testing::FakeClock;
using testing::FakeObsServer;
using testing::TempDir;
using testing::write_bytes;
using testing::write_design;
using Fault = FakeObsServer::Fault;
using testing::FakeObsItem;
using testing::FakeObsModel;

constexpr const char* SCENE = "Игра";
// Returned by a plan that found its conditions changed before the first write and so wrote
// nothing; the release stays pending.
constexpr const char* DEFERRED = "Автообновление отложено; рабочее оформление сохранено";

// A type of its own, so that EXPECT_THROW can tell the failure planted in the store from an error
// that the program raises itself.
struct Injected : std::runtime_error {
    Injected() : std::runtime_error("injected") {}
};

// Wires the real store, server, presenter and automatic update to the fake OBS, with no browser: a
// page load is a direct respond() call. The order of the members matters, because they are
// destroyed in reverse: auto_update goes before the presenter it refers to, the presenter before
// the obs, server and store it refers to, and dir last. root is also initialised from dir, so dir
// has to stay above it.
class RendererPresentationTest : public ::testing::Test {
public:
    TempDir dir;
    fs::path root = dir / "root";
    // The store step at which the hook throws; while it is empty it equals no step, and the store
    // works undisturbed.
    std::optional<StoreStep> fail_at;
    std::function<void()> selection_write;  // called as the store starts to write a selection
    std::unique_ptr<RendererStore> store;
    std::unique_ptr<PublicServer> server;
    FakeObsServer obs_server;
    std::unique_ptr<ObsAdapter> obs;
    // Read afresh through the presenter's callback at each call, so a test can start and end an
    // operator action by flipping it.
    bool busy = false;
    FakeClock clock{1000.0};
    std::unique_ptr<RendererPresentation> presenter;
    std::unique_ptr<RendererAutoUpdate> auto_update;

    void SetUp() override {
        write_design(dir / "builtin", "built-in");
        // The store calls this hook as it reaches its steps. The planted failure is checked first,
        // so a step that is to fail does not also run selection_write.
        store = std::make_unique<RendererStore>(root, dir / "builtin", [this](StoreStep step) {
            if (fail_at == step) throw Injected();
            if (step == StoreStep::selection_built && selection_write) selection_write();
        });
        const Release current = store->current();
        // Nothing is installed yet, so the server starts on the built-in design, whose serial is
        // 0; the tests check for that 0 to see that the store has not switched.
        server = std::make_unique<PublicServer>(current.directory, current.digest, served_files(current));
        obs_server.model()->add_scene(SCENE);
        obs = std::make_unique<ObsAdapter>(root, server->url(), [] { return true; });
        presenter = std::make_unique<RendererPresentation>(*store, *server, *obs, [this] { return !busy; });
        auto_update = std::make_unique<RendererAutoUpdate>(*presenter, clock.fn());
    }
    void TearDown() override { server->close(); }

    // Installs a release without switching to it: store->current() stays as it was. Serial 1 gives
    // the version "20261007.1", and the tag goes into the files, so two releases with the same
    // serial still differ in content.
    Release ready(const std::string& tag, long long serial) {
        const fs::path folder = dir / ("design-" + tag);
        write_design(folder, tag, {{"logo.png", "png " + tag}});
        const Package package = bundle(folder, "20261007." + std::to_string(serial), serial);
        return store->install(package.manifest, package.archive);
    }
    // An update result as the coordinator handles it: the quiet switch, when possible, on its worker.
    RendererState offer(const Release& release) {
        // receive() only makes the release pending. While a quiet switch is possible, the returned
        // state is the one after the switch; otherwise it still shows the release as pending.
        const RendererState state = presenter->receive({RENDERER_READY_TEXT, std::nullopt, release});
        return presenter->quiet_switch_possible() ? presenter->switch_quietly() : state;
    }
    // The page as OBS's browser source loads it.
    void load_page() {
        const std::string url = server->url();
        const std::string path = url.substr(url.find('/', std::string("http://").size()));
        ASSERT_EQ(server->respond("GET", path.substr(0, path.find('?'))).status, 200);
        ASSERT_TRUE(server->loaded());
    }
    void connect_and_prepare() {
        obs->connect(obs_server.port(), "");
        obs->prepare(SCENE);
        // Drops the requests that connecting and preparing made, so a later count covers only what
        // the test itself causes.
        obs_server.clear_requests();
    }
    // The page that `url` serves.
    std::string page_at(const std::string& url) {
        const std::string path = url.substr(url.find('/', std::string("http://").size()));
        const ServerReply reply = server->respond("GET", path.substr(0, path.find('?')));
        // A failed request gives text such as "status 404", which cannot pass for a page and shows
        // up readably in a failed comparison.
        return reply.status == 200 && reply.body ? *reply.body : "status " + std::to_string(reply.status);
    }
    // The url the cards source in OBS points at.
    std::string cards_url() {
        auto model = obs_server.model();
        const auto* input = model->input(obs->identity().inputName);
        // A missing source and a source without a url both give an empty string, which differs
        // from any server address.
        return input ? input->settings.value("url", "") : "";
    }
};

TEST_F(RendererPresentationTest, BeforeAnythingLoadedAReleaseBecomesActiveQuietly) {
    const Release one = ready("one", 1);
    const RendererState state = offer(one);
    EXPECT_EQ(state.text, "Новое оформление загружено автоматически");
    EXPECT_EQ(state.current, "20261007.1");
    EXPECT_FALSE(state.pending);
    EXPECT_TRUE(state.previous);
    EXPECT_EQ(store->current(), one);
    EXPECT_EQ(server->url(), server->url_for(one.digest));
    // The address held by the OBS client moves together with the server's, although no connection
    // exists yet.
    EXPECT_EQ(obs->renderer_url(), server->url());
    EXPECT_EQ(obs_server.connections(), 0) << "no OBS request";
}

// The quiet switch writes the selection off the window thread, and the overlay server answers while
// the store writes (a slow disk's sync).
TEST_F(RendererPresentationTest, TheQuietSwitchWritesOnTheWorkerWhileTheServerAnswers) {
    const Release one = ready("one", 1);
    // The first event tells the test that the store is inside its write; the second keeps it there
    // until the requests have been answered.
    Event writing, written;
    std::atomic<bool> wrote_on_this_thread = false;
    const auto here = std::this_thread::get_id();
    selection_write = [&] {
        // Recorded before the wait. Should the write run on the test's own thread, written.set()
        // further down could not be reached, and only the ten-second limit would end the wait.
        if (std::this_thread::get_id() == here) wrote_on_this_thread = true;
        writing.set();
        written.wait(std::chrono::seconds(10));
    };
    const RendererState received = presenter->receive({RENDERER_READY_TEXT, std::nullopt, one});
    EXPECT_FALSE(wrote_on_this_thread) << "the window thread wrote the selection";
    EXPECT_EQ(received.pending, "20261007.1");
    ASSERT_TRUE(presenter->quiet_switch_possible());

    std::optional<RendererState> switched;
    std::thread worker([&] { switched = presenter->switch_quietly(); });
    ASSERT_TRUE(writing.wait(std::chrono::seconds(10)));
    // The built-in design's path: the switch is held halfway, so these are requests from a page
    // still on the old revision.
    const std::string base = "/" + server->capability() + "/" + store->builtin().digest + "/";
    std::vector<std::future<int>> answers;
    // Each request runs on its own thread, so a blocked one shows as a timeout instead of stopping
    // the test. The name is captured by copy because the loop variable is gone before the task may
    // run.
    for (const std::string name : {"state", "index.html"})
        answers.push_back(
            std::async(std::launch::async, [&, name] { return server->respond("GET", base + name).status; }));
    for (auto& answer : answers) {
        // Five seconds is shorter than the ten for which the hook can hold the store, so a request
        // that waits for the write is still blocked when this limit ends.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "a request waited for the store's write";
        EXPECT_EQ(answer.get(), 200);
    }
    written.set();
    // The join comes before the first read of switched, which the worker writes without a lock.
    worker.join();
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->text, "Новое оформление загружено автоматически");
    EXPECT_EQ(store->current(), one);
    EXPECT_EQ(server->url(), server->url_for(one.digest));
}

TEST_F(RendererPresentationTest, AfterThePageLoadedItWaitsForPreparedCardsThenAppliesAutomatically) {
    // Once a page has loaded, the quiet switch is no longer possible, so the offer below leaves
    // the release pending.
    load_page();
    const Release one = ready("one", 1);
    const std::string old_url = server->url();
    RendererState state = offer(one);
    EXPECT_EQ(state.pending, "20261007.1");
    EXPECT_EQ(state.current, "Встроенное");
    EXPECT_FALSE(auto_update->next_action()) << "OBS not connected";

    obs->connect(obs_server.port(), "");
    EXPECT_FALSE(auto_update->next_action()) << "cards not prepared";
    // An apply by hand meets the same condition as the automatic one, and is refused before the
    // store or the server changes.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { presenter->apply(); }, "Сначала подготовьте плашки в выбранной сцене"));
    EXPECT_EQ(store->current().serial, 0);
    EXPECT_EQ(server->url(), old_url);

    obs->prepare(SCENE);
    EXPECT_EQ(cards_url(), old_url);
    busy = true;
    EXPECT_FALSE(auto_update->next_action()) << "an operator action is running";
    busy = false;
    auto action = auto_update->next_action();
    ASSERT_TRUE(action);
    // Handing out a plan blocks the next one even though the first has not run yet.
    EXPECT_FALSE(auto_update->next_action()) << "one plan at a time";
    state = (*action)();
    EXPECT_EQ(state.text, "Новое оформление применено автоматически");
    EXPECT_EQ(state.current, "20261007.1");
    EXPECT_FALSE(state.pending);
    EXPECT_EQ(cards_url(), server->url_for(one.digest));
    EXPECT_EQ(server->url(), server->url_for(one.digest));
    EXPECT_EQ(store->current(), one);
    EXPECT_FALSE(auto_update->next_action()) << "nothing newer left";
}

// Something that happens between the plan and its first write makes the plan defer, untouched.
TEST_F(RendererPresentationTest, APlanDefersWhenTheCardsOrTheConnectionChangedBeforeTheFirstWrite) {
    const struct {
        const char* name;
        std::function<void()> meanwhile;
    } cases[] = {
        {"cards prepared again", [this] { obs->prepare("Другая"); }},
        {"reconnected",
         [this] {
             // The same scene is prepared again, so the cards look as before; the plan still
             // defers, because it was made under the earlier connection.
             obs->connect(obs_server.port(), "");
             obs->prepare(SCENE);
         }},
        {"operator cancelled", [this] { auto_update->cancel(); }},
    };
    obs_server.model()->add_scene("Другая");
    load_page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_and_prepare();
        const std::string old_url = server->url();
        // Serial 1 can be used in every round because no round switches the store; the tag from
        // the case's name keeps the contents apart.
        offer(ready(std::string("r-") + c.name, 1));
        auto action = auto_update->next_action();
        ASSERT_TRUE(action);
        c.meanwhile();
        // Preparing again inside the case may write to OBS too; clearing here leaves only the
        // plan's own requests to count.
        obs_server.clear_requests();
        const RendererState state = (*action)();
        EXPECT_EQ(state.text, DEFERRED);
        EXPECT_EQ(state.pending, "20261007.1");
        EXPECT_EQ(obs_server.count("SetInputSettings"), 0) << "nothing written";
        EXPECT_EQ(server->url(), old_url);
        EXPECT_EQ(store->current().serial, 0);
        clock.advance(RendererAutoUpdate::RETRY_SECONDS);  // past a cancel's pause
    }
}

TEST_F(RendererPresentationTest, AStoreThatFailsToSwitchGetsOBSPointedBack) {
    load_page();
    connect_and_prepare();
    const std::string old_url = server->url();
    offer(ready("one", 1));
    // The store reaches this step after OBS has been repointed, so the failure finds the cards
    // source at the new address and the presenter has to undo that write.
    fail_at = StoreStep::selection_built;
    EXPECT_THROW(presenter->apply(), Injected);
    EXPECT_EQ(cards_url(), old_url);
    EXPECT_EQ(obs_server.count("SetInputSettings"), 2) << "repointed, then back";
    EXPECT_EQ(server->url(), old_url);
    EXPECT_EQ(presenter->state().current, "Встроенное");
    EXPECT_EQ(presenter->state().pending, "20261007.1");
}

// A failure at each step of the transaction, in the store, in OBS or in the server, leaves the old
// design served at the old address and the cards source pointing at it.
TEST_F(RendererPresentationTest, AFailureAtEveryStepKeepsTheOldDesignOnAir) {
    const struct {
        const char* name;
        // Takes the release because the damaged-files case needs its installed folder.
        std::function<void(const Release&)> arrange;
        const char* text;  // the RuntimeError's text; empty: another kind
    } cases[] = {
        {"the store refuses the switch", [this](const Release&) { fail_at = StoreStep::selection_built; }, ""},
        {"the release is damaged on disk",
         [](const Release& release) { write_bytes(release.directory / "graphic.js", "changed on disk"); }, ""},
        {"OBS refuses the new address",
         [this](const Release&) { obs_server.fault("SetInputSettings", Fault::reject, 600); }, ""},
        {"OBS changes another setting",
         [this](const Release&) {
             // Runs as the fake handles the repointing. The extra width makes the settings differ
             // from what the apply expects to find, so it cannot confirm them.
             obs_server.on_request("SetInputSettings", [](FakeObsModel& model, const json& data) {
                 model.input(data["inputName"].get<std::string>())->settings["width"] = 1;
             });
         },
         "OBS не подтвердил новое оформление"},
        {"the operator hides the cards meanwhile",
         [this](const Release&) {
             // The change lands in the middle of the transaction, after the apply has begun;
             // flipping the flag makes it a change whatever the item's state was.
             obs_server.on_request("SetInputSettings", [this](FakeObsModel& model, const json&) {
                 for (FakeObsItem* item : model.items_of(SCENE, obs->identity().inputName))
                     item->enabled = !item->enabled;
             });
         },
         "Видимость плашек изменена оператором"},
        {"OBS goes away", [this](const Release&) { obs_server.fault("GetInputSettings", Fault::drop); }, ""},
        {"the server holds eight designs",
         [this](const Release&) {
             // Revisions are never removed: fill the server until it refuses one more.
             for (int n = 1; n < 10; ++n) try {
                     // The fillers share one folder but have their own digests, so each takes a
                     // place. With only the built-in design registered, seven fillers would make
                     // eight and the next would be refused; designs left by earlier cases make
                     // that come sooner. The server stays full afterwards, so this case has to be
                     // the last.
                     server->register_design(dir / "builtin", "filler-" + std::to_string(n), std::nullopt);
                 } catch (const RuntimeError&) {
                     break;
                 }
         },
         "Для следующего оформления перезапустите программу в паузе; скачивать её заново не нужно"},
    };
    load_page();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect_and_prepare();
        const std::string old_url = server->url();
        const std::string old_page = page_at(old_url);
        const Release release = ready(std::string("f-") + c.name, 1);
        offer(release);
        // Arranged only now, so that connecting, preparing and installing run without the fault
        // and it strikes the apply alone.
        c.arrange(release);
        // Tests the first character: an empty text is just the terminating zero and selects the
        // branch that accepts any exception.
        if (*c.text)
            EXPECT_TRUE(fails_with<RuntimeError>([&] { presenter->apply(); }, c.text));
        else
            EXPECT_ANY_THROW(presenter->apply());
        // The faults are lifted before the checks and before the next round, which has to connect
        // and prepare again.
        fail_at.reset();
        obs_server.clear_faults();
        obs_server.on_request("SetInputSettings", {});
        EXPECT_EQ(server->url(), old_url);
        EXPECT_EQ(page_at(old_url), old_page) << "the old design still served";
        EXPECT_EQ(cards_url(), old_url);
        EXPECT_EQ(store->current().serial, 0);
        EXPECT_EQ(presenter->state().current, "Встроенное");
    }
}

TEST_F(RendererPresentationTest, ARollbackHoldsTheReleaseLeftAndNewerOnesStillGoAutomatically) {
    load_page();
    connect_and_prepare();
    // Installed just before each apply: installing collects the releases that nothing uses.
    const Release three = ready("three", 3);
    // An explicit release is applied directly, without having been received as pending first.
    presenter->apply(three);
    const Release four = ready("four", 4);
    presenter->apply(four);
    RendererState state = presenter->rollback();
    EXPECT_EQ(state.text, "Предыдущее оформление восстановлено");
    EXPECT_EQ(state.current, "20261007.3");
    EXPECT_EQ(cards_url(), server->url_for(three.digest));

    // Release four was left by the rollback, so offering it again makes it pending but held: it
    // can wait for the operator, yet no automatic plan is made for it.
    state = offer(four);
    EXPECT_EQ(state.pending, "20261007.4");
    EXPECT_TRUE(state.automaticHeld);
    EXPECT_FALSE(auto_update->next_action());

    // Serial 5 is newer than the held 4, so the hold does not cover it and a plan is handed out
    // again.
    offer(ready("five", 5));
    EXPECT_FALSE(presenter->state().automaticHeld);
    auto action = auto_update->next_action();
    ASSERT_TRUE(action);
    EXPECT_EQ((*action)().current, "20261007.5");
}

TEST_F(RendererPresentationTest, AnAutomaticApplyThatLosesOBSWaitsFiveSeconds) {
    load_page();
    connect_and_prepare();
    offer(ready("one", 1));
    auto action = auto_update->next_action();
    ASSERT_TRUE(action);
    // Set after the plan was handed out, so the connection is lost while the plan runs and not
    // while it is being made.
    obs_server.fault("GetInputSettings", Fault::drop);
    EXPECT_EQ((*action)().text, "Рабочее оформление сохранено. Автообновление повторится после проверки OBS");
    obs_server.clear_faults();
    // OBS is ready again before the clock moves, so at 4.9 seconds the pause alone holds the next
    // plan back; the further 0.1 completes the five seconds, and the plan comes at the limit
    // itself.
    connect_and_prepare();
    clock.advance(4.9);
    EXPECT_FALSE(auto_update->next_action());
    clock.advance(0.1);
    EXPECT_TRUE(auto_update->next_action());
}

TEST_F(RendererPresentationTest, RefusalsAndTheClose) {
    // Nothing has been received and nothing applied, so there is neither a pending release nor a
    // previous one to return to; both calls give the same text.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { presenter->apply(); }, NOTHING_READY_TEXT));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { presenter->rollback(); }, NOTHING_READY_TEXT));

    load_page();
    offer(ready("one", 1));
    // OBS was not connected at all here, which gives a different text from the connected but
    // unprepared case.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { presenter->apply(); },
                                         "Подключите OBS и подготовьте плашки; рабочее оформление сохранено"));
    EXPECT_EQ(store->current().serial, 0);

    connect_and_prepare();
    // The page is loaded, the cards are prepared and a release is pending, so only the close
    // prevents a plan. The hour that follows shows that it does not run out like a retry pause.
    auto_update->close();
    EXPECT_FALSE(auto_update->next_action());
    clock.advance(3600);
    EXPECT_FALSE(auto_update->next_action());
}

}  // namespace
}  // namespace lumarest
