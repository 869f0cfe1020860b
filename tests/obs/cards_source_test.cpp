/*
 * Runs the OBS adapter against a fake OBS server and checks how it creates, adopts, repoints and
 * shows the browser source that carries the cards. Tests usually build an adapter with client(),
 * change the fake's model the way an operator would, call prepare(), show() or replace_renderer(),
 * and then compare the recorded requests and the resulting model. The main evidence is the list of
 * writes: a refusal decided beforehand must send none. Request hooks and faults make OBS alter,
 * refuse or lose a write, which exercises the adapter's read-back checks and its revert.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "core/json_values.h"
#include "obs/obs_adapter.h"
#include "support/expect_error.h"
#include "support/fake_obs_server.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

using testing::fails_with;
using testing::FakeObsModel;
using testing::FakeObsServer;
using testing::TempDir;
using Fault = FakeObsServer::Fault;

// A source seeded with one address while the adapter holds the other is what forces a repoint.
constexpr const char* OLD_URL = "http://127.0.0.1:5000/old/";
constexpr const char* NEW_URL = "http://127.0.0.1:6000/new/";
// The capital letters matter: the unknown-scene test passes the lower-case spelling and expects it
// not to match.
constexpr const char* SCENE = "Игра «Финал»";
constexpr const char* OTHER_SCENE = "Другая";

// Seeds two scenes and a camera, but builds no adapter. name() and existing_cards() read the
// adapter's identity, so a test has to call client() before using either.
class CardsSourceTest : public ::testing::Test {
protected:
    CardsSourceTest() {
        auto model = obs.model();
        model->add_scene(SCENE);
        model->add_scene(OTHER_SCENE);
        model->add_input("Камера", "ffmpeg_source");
        model->add_item(SCENE, "Камера");
    }

    // An adapter pointed at `url`; `with_refresh` gives it the roster predicate.
    ObsAdapter& client(const std::string& url = NEW_URL, bool with_refresh = true) {
        // The replacement adapter uses the same folder, where the identity is stored, so a second
        // client() call keeps the source name and owner mark of the first.
        adapter = std::make_unique<ObsAdapter>(root.path(), url,
                                               with_refresh ? std::function<bool()>([this] {
                                                   // Counted so that a test can prove the predicate was
                                                   // never consulted.
                                                   ++refresh_asked;
                                                   return roster.load();
                                               })
                                                            : std::function<bool()>());
        adapter->connect(obs.port(), "");
        // Drops the reads made while connecting, so tests see only what their own call sends.
        obs.clear_requests();
        return *adapter;
    }
    const std::string& name() const { return adapter->identity().inputName; }

    // Our cards source as an earlier run left it: in `scene` with `url`, visible or not.
    long long existing_cards(const std::string& scene, const std::string& url, bool visible,
                             json extra = json::object()) {
        auto model = obs.model();
        // The owner mark is what makes the adapter accept this input as its own; without it
        // prepare() refuses, as the test of foreign inputs shows.
        json settings{{"url", url},
                      {"width", 1920},
                      {"height", 1080},
                      {"reroute_audio", false},
                      {"shutdown", false},
                      {"restart_when_active", false},
                      {"raveltoGraphicsOwner", adapter->identity().owner}};
        // Entries in `extra` overwrite the defaults above or add to them, for example a width of
        // 1000 or a css text.
        for (const auto& [key, value] : extra.items()) settings[key] = value;
        model->add_input(name(), "browser_source", settings);
        return model->add_item(scene, name(), visible);
    }

    // Counts a request as a write when its type does not begin with "Get". rfind with position 0
    // can match only at the start, so it works as a prefix test.
    std::vector<std::string> writes() const {
        std::vector<std::string> types;
        for (const auto& type : obs.request_types())
            if (type.rfind("Get", 0) != 0) types.push_back(type);
        return types;
    }
    // Reads the fake's model directly, so it adds nothing to the request log.
    json settings_in_obs() { return obs.model()->input(name())->settings; }

    TempDir root;
    FakeObsServer obs;
    // Declared after the folder and the server, so it is destroyed before them.
    std::unique_ptr<ObsAdapter> adapter;
    // Starts as false, meaning no current roster; a test sets it to true to permit repointing
    // visible cards.
    std::atomic<bool> roster{false};
    std::atomic<int> refresh_asked{0};
};

// ---- prepare ------------------------------------------------------------------------------------

TEST_F(CardsSourceTest, CreatesTheSourceHiddenAtTheOriginWithTheCanvasSize) {
    // A canvas other than the fake's usual 1920 wide shows that the size is taken from OBS and is
    // not a constant.
    obs.model()->base_width = 1280;
    obs.model()->base_height = 720;
    auto& cards = client();
    // prepare() returns whether the cards are visible in the scene, so a newly created source
    // gives false.
    EXPECT_FALSE(cards.prepare(SCENE));

    // The item is already hidden in CreateInput itself, so it cannot appear on air before the
    // transform puts it in place.
    EXPECT_EQ(writes(), (std::vector<std::string>{"CreateInput", "SetSceneItemTransform"}));
    // Kept in a local because the iterator found below points into it.
    const auto requests = obs.requests();
    const auto create = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.type == "CreateInput"; });
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(create->data.dump(), json({{"sceneName", SCENE},
                                         {"inputName", name()},
                                         {"inputKind", "browser_source"},
                                         {"inputSettings",
                                          {{"url", NEW_URL},
                                           {"width", 1280},
                                           {"height", 720},
                                           {"reroute_audio", false},
                                           {"shutdown", false},
                                           {"restart_when_active", false},
                                           {"raveltoGraphicsOwner", cards.identity().owner}}},
                                         {"sceneItemEnabled", false}})
                                       .dump());
    auto model = obs.model();
    const auto items = model->items_of(SCENE, name());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0]->enabled);
    EXPECT_EQ(items[0]->transform, json({{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0}, {"scaleY", 1.0}}));
    ASSERT_TRUE(cards.prepared());
    EXPECT_EQ(cards.prepared()->sceneName, SCENE);
    EXPECT_EQ(cards.prepared()->sceneItemId, items[0]->id);
}

TEST_F(CardsSourceTest, SecondPrepareWithTheSameAddressWritesNothing) {
    auto& cards = client();
    cards.prepare(SCENE);
    const long long id = cards.prepared()->sceneItemId;
    // The operator has shown the cards in the meantime. The second prepare() must report that as
    // true and must not hide them again.
    obs.model()->item(SCENE, id)->enabled = true;
    obs.clear_requests();

    EXPECT_TRUE(cards.prepare(SCENE));
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(cards.prepared()->sceneItemId, id);
}

TEST_F(CardsSourceTest, AnInputOfOurNameThatIsNotOursIsLeftAlone) {
    struct Case {
        const char* what;
        const char* kind;
        json settings;
    };
    // Called before the table is built, because the first case needs the adapter's owner mark.
    client();
    // Ownership takes both the right kind and the right owner mark. The first case has our mark on
    // the wrong kind; the other two have the right kind with a missing or foreign mark.
    const Case cases[] = {
        {"image source", "image_source",
         json{{"file", "/tmp/x.png"}, {"raveltoGraphicsOwner", adapter->identity().owner}}},
        {"browser source without owner", "browser_source", json{{"url", "https://example.org/"}}},
        {"browser source of another owner", "browser_source",
         json{{"url", OLD_URL}, {"raveltoGraphicsOwner", "someone-else"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto model = obs.model();
            // Clears the input left by the previous case, since all cases use the same name.
            model->remove_input(name());
            model->add_input(name(), c.kind, c.settings);
        }
        obs.clear_requests();
        EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->prepare(SCENE); },
                                             "Источник с этим именем не принадлежит пакету; настройки сохранены"));
        EXPECT_EQ(writes(), std::vector<std::string>{});
        EXPECT_EQ(settings_in_obs(), c.settings);
        EXPECT_FALSE(adapter->prepared());
    }
}

TEST_F(CardsSourceTest, ASourceLivingInAnotherSceneIsAdoptedWithANewHiddenItem) {
    client();
    // The source exists only in the other scene and already has the right address, so all that is
    // missing is an item in this one.
    const long long elsewhere = existing_cards(OTHER_SCENE, NEW_URL, true);
    obs.model()->item(OTHER_SCENE, elsewhere)->transform = json{{"positionX", 300.0}};

    EXPECT_FALSE(adapter->prepare(SCENE));
    // No SetInputSettings, because the address matches, and no second CreateInput, because one
    // input can have items in several scenes.
    EXPECT_EQ(writes(), std::vector<std::string>{"CreateSceneItem"});
    auto model = obs.model();
    const auto items = model->items_of(SCENE, name());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0]->enabled);
    EXPECT_EQ(adapter->prepared()->sceneItemId, items[0]->id);
    // Adoption must not touch the other scene, where the cards may be on air.
    EXPECT_TRUE(model->item(OTHER_SCENE, elsewhere)->enabled);
}

TEST_F(CardsSourceTest, TwoItemsOfTheCardsInTheSceneAreRefused) {
    client(OLD_URL);
    existing_cards(SCENE, OLD_URL, false);
    // One input now has a hidden and a visible item in the same scene. Nothing tells which of them
    // to control, so prepare() has to refuse instead of picking one.
    obs.model()->add_item(SCENE, name(), true);
    EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->prepare(SCENE); },
                                         "В сцене несколько наших плашек; выберите нужный источник в OBS"));
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_FALSE(adapter->prepared());
}

TEST_F(CardsSourceTest, RepointingKeepsTheOperatorsSizeAndOptions) {
    client(NEW_URL);
    // Width 1000, shutdown and css differ from what a new source gets, so a repoint that rewrote
    // the full settings would be caught below.
    existing_cards(SCENE, OLD_URL, false, json{{"width", 1000}, {"shutdown", true}, {"css", "body {}"}});
    EXPECT_FALSE(adapter->prepare(SCENE));
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    const json settings = settings_in_obs();
    EXPECT_EQ(settings["url"], NEW_URL);
    EXPECT_EQ(settings["width"], 1000);
    EXPECT_EQ(settings["height"], 1080);
    EXPECT_EQ(settings["shutdown"], true);
    EXPECT_EQ(settings["css"], "body {}");
    // Visibility is read again after the write, so the returned value describes the scene as it is
    // once the address has changed.
    EXPECT_EQ(obs.requests().back().type, "GetSceneItemEnabled");
    // Hidden cards need no roster: nothing was asked.
    EXPECT_EQ(refresh_asked, 0);
}

TEST_F(CardsSourceTest, VisibleCardsAreRepointedOnlyWithARoster) {
    client(NEW_URL);
    const long long id = existing_cards(SCENE, OLD_URL, true);
    // The roster is still false. Repointing visible cards would change the picture on air, so the
    // call fails before writing and keeps the old address.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->prepare(SCENE); },
                                         "Дождитесь актуальной игры. Видимые плашки и эфир сохранены"));
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(settings_in_obs()["url"], OLD_URL);
    EXPECT_FALSE(adapter->prepared());

    // Only the predicate's answer changes between the two calls; the same prepare() now repoints
    // the source and leaves it visible.
    roster = true;
    obs.clear_requests();
    EXPECT_TRUE(adapter->prepare(SCENE));
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    EXPECT_EQ(settings_in_obs()["url"], NEW_URL);
    EXPECT_TRUE(obs.model()->item(SCENE, id)->enabled);
}

TEST_F(CardsSourceTest, WithoutARosterPredicateNoVisibilityIsRead) {
    client(NEW_URL, false);
    existing_cards(SCENE, OLD_URL, true);
    EXPECT_TRUE(adapter->prepare(SCENE));
    const auto types = obs.request_types();
    const auto write = std::find(types.begin(), types.end(), "SetInputSettings");
    ASSERT_NE(write, types.end());
    // A search that finds nothing returns the end of its range, which is `write` here. Only reads
    // before the write are ruled out; a later one is allowed.
    EXPECT_EQ(std::find(types.begin(), write, "GetSceneItemEnabled"), write);
}

TEST_F(CardsSourceTest, UnknownSceneIsRefusedAndThePreparationStays) {
    auto& cards = client();
    cards.prepare(SCENE);
    const auto before = cards.prepared();
    obs.model()->add_scene("Новая");  // not listed by the last connect
    // A scene added after connecting, an empty name and a name that differs only in letter case:
    // each must be refused.
    for (const char* scene : {"Новая", "", "игра «финал»"}) {
        EXPECT_TRUE(fails_with<ValueError>([&] { cards.prepare(scene); }, "Выберите существующую сцену")) << scene;
    }
    // A wrong scene name is the caller's mistake, so the earlier preparation survives it and the
    // cards can still be shown.
    ASSERT_TRUE(cards.prepared());
    EXPECT_EQ(cards.prepared()->sceneItemId, before->sceneItemId);
}

TEST_F(CardsSourceTest, UnconfirmedPreparationsFail) {
    struct Case {
        const char* what;
        // The request whose handling triggers the hook. It also decides below which starting state
        // the case needs.
        const char* request;
        // Runs once the fake has carried out the request: the CreateInput hooks edit the input
        // which that request has just made.
        std::function<void(FakeObsModel&, const json&)> hook;
        const char* text;
    };
    // Each hook makes OBS accept a write and then hold something else, so only reading the result
    // back can reveal the difference. A vanished item and altered settings are reported with
    // different texts.
    const Case cases[] = {
        {"the added item vanishes", "CreateSceneItem",
         [](FakeObsModel& m, const json& d) { m.remove_input(d.at("sourceName").get<std::string>()); },
         "OBS не подтвердил восстановление плашек"},
        {"OBS clamps the width", "CreateInput",
         [](FakeObsModel& m, const json& d) {
             m.input(d.at("inputName").get<std::string>())->settings["width"] = 4096;
         },
         "OBS не подтвердил оформление"},
        {"OBS drops the owner", "CreateInput",
         [](FakeObsModel& m, const json& d) {
             m.input(d.at("inputName").get<std::string>())->settings.erase("raveltoGraphicsOwner");
         },
         "OBS не подтвердил оформление"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A server and a folder of its own for each case, so no hook, source or identity carries
        // over from the previous one.
        FakeObsServer fake;
        fake.model()->add_scene(SCENE);
        fake.on_request(c.request, c.hook);
        TempDir storage;
        ObsAdapter cards(storage.path(), NEW_URL);
        cards.connect(fake.port(), "");
        if (std::string(c.request) == "CreateSceneItem") {
            // Only an existing source that lacks its item here is adopted through CreateSceneItem.
            auto model = fake.model();
            model->add_scene(OTHER_SCENE);
            model->add_input(cards.identity().inputName, "browser_source",
                             json{{"url", NEW_URL},
                                  {"width", 1920},
                                  {"height", 1080},
                                  {"raveltoGraphicsOwner", cards.identity().owner}});
        }
        EXPECT_TRUE(fails_with<RuntimeError>([&] { cards.prepare(SCENE); }, c.text));
        EXPECT_FALSE(cards.prepared());
    }
}

TEST_F(CardsSourceTest, ObjectsOfAFailedPreparationAreAdoptedHiddenNextTime) {
    auto& cards = client();
    // The transform is sent after CreateInput, so the hidden source and its item are already in
    // OBS when prepare() throws.
    obs.fault("SetSceneItemTransform", Fault::reject, 600, 1);
    EXPECT_THROW(cards.prepare(SCENE), ObsRequestError);
    EXPECT_FALSE(cards.prepared());
    obs.clear_requests();
    // The retry finds the source by name and owner mark and takes over its item, so a failed
    // attempt does not lead to a second copy.
    EXPECT_FALSE(cards.prepare(SCENE));
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(obs.model()->items_of(SCENE, name()).size(), 1u);
}

// ---- show ---------------------------------------------------------------------------------------

TEST_F(CardsSourceTest, ShowAndHideAreConfirmedByOBS) {
    auto& cards = client();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { cards.show(true); }, "Сначала подготовьте плашки"));
    cards.prepare(SCENE);
    const long long id = cards.prepared()->sceneItemId;
    cards.show(true);
    EXPECT_TRUE(obs.model()->item(SCENE, id)->enabled);
    cards.show(false);
    EXPECT_FALSE(obs.model()->item(SCENE, id)->enabled);

    // Undoes the change as soon as the fake has applied it. OBS reports success, but the read-back
    // says hidden and show(true) must fail.
    obs.on_request("SetSceneItemEnabled", [](FakeObsModel& m, const json& d) {
        m.item(d.at("sceneName").get<std::string>(), d.at("sceneItemId").get<long long>())->enabled = false;
    });
    EXPECT_TRUE(fails_with<RuntimeError>([&] { cards.show(true); }, "OBS не подтвердил видимость"));
    // The item still exists, so the preparation is kept and show() can be tried again. A deleted
    // item, in the next test, ends it.
    EXPECT_TRUE(cards.prepared());
}

TEST_F(CardsSourceTest, ShowAfterTheItemWasDeletedForgetsThePreparation) {
    auto& cards = client();
    cards.prepare(SCENE);
    obs.model()->remove_item(SCENE, cards.prepared()->sceneItemId);
    obs.clear_requests();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { cards.show(true); }, "Источник изменён в OBS; подготовьте заново"));
    // The remembered item id points at nothing now, so it is dropped and the cards have to be
    // prepared again.
    EXPECT_FALSE(cards.prepared());
    EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(CardsSourceTest, ShowChecksTheNameOfTheItem) {
    auto& cards = client();
    cards.prepare(SCENE);
    // Same id, another source: the operator replaced what the item shows.
    obs.model()->item(SCENE, cards.prepared()->sceneItemId)->source = "Камера";
    // Hiding is refused as well: the item now shows the camera, and switching it off would take
    // away the operator's picture.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { cards.show(false); }, "Источник изменён в OBS; подготовьте заново"));
}

// ---- replace_renderer ---------------------------------------------------------------------------

class ReplaceRendererTest : public CardsSourceTest {
protected:
    // Leaves hidden cards prepared at the old address. The table tests call this again for each
    // case, so they remove the input at the end of every round; the next call then creates it
    // afresh.
    void SetUp() override {
        client(OLD_URL);
        adapter->prepare(SCENE);
        item = adapter->prepared()->sceneItemId;
        obs.clear_requests();
    }
    long long item = 0;
};

TEST_F(ReplaceRendererTest, RepointsOnlyTheAddress) {
    obs.model()->item(SCENE, item)->enabled = true;
    // An operator's edit made after the preparation. It has to survive the repointing.
    obs.model()->input(name())->settings["width"] = 800;
    bool guarded = false;
    adapter->replace_renderer(OLD_URL, NEW_URL, [&] {
        guarded = true;
        // Inside the guard no write has gone out yet, so a guard that throws can still stop the
        // change.
        EXPECT_EQ(writes(), std::vector<std::string>{});
    });
    EXPECT_TRUE(guarded);
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    const auto requests = obs.requests();
    const auto write =
        std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.type == "SetInputSettings"; });
    // With overlay set to true OBS merges the given keys into the stored settings. Sending only
    // the address therefore keeps the width of 800.
    EXPECT_EQ(write->data.dump(),
              json({{"inputName", name()}, {"inputSettings", {{"url", NEW_URL}}}, {"overlay", true}}).dump());
    EXPECT_EQ(adapter->renderer_url(), NEW_URL);
    EXPECT_EQ(settings_in_obs()["width"], 800);
    EXPECT_TRUE(obs.model()->item(SCENE, item)->enabled);
}

TEST_F(ReplaceRendererTest, KeysThatOBSAddsAreAllowed) {
    // The confirmation accepts keys that were not there before. Changed or missing ones are
    // failures, as a later table shows.
    obs.on_request("SetInputSettings", [](FakeObsModel& m, const json& d) {
        m.input(d.at("inputName").get<std::string>())->settings["fps"] = 30;
    });
    adapter->replace_renderer(OLD_URL, NEW_URL);
    EXPECT_EQ(adapter->renderer_url(), NEW_URL);
}

TEST_F(ReplaceRendererTest, RefusalsBeforeAnyWrite) {
    struct Case {
        const char* what;
        // Applied between the preparation and the replacement, like an edit made in OBS by hand.
        std::function<void(FakeObsModel&, const std::string& name, long long item)> change;
        const char* text;
    };
    const Case cases[] = {
        {"address changed by hand",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings["url"] = "https://example.org/"; },
         "Плашки изменены оператором. Подготовьте их заново"},
        {"owner changed",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings["raveltoGraphicsOwner"] = "x"; },
         "Плашки изменены оператором. Подготовьте их заново"},
        {"kind changed", [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->kind = "image_source"; },
         "Плашки изменены оператором. Подготовьте их заново"},
        {"item deleted", [](FakeObsModel& m, const std::string&, long long id) { m.remove_item(SCENE, id); },
         "Источник изменён в OBS; оформление сохранено"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        json before;
        {
            auto model = obs.model();
            c.change(*model, name(), item);
            // Taken after the change, so the comparison below proves that the operator's edit was
            // kept, not that it was undone.
            before = model->input(name())->settings;
        }
        bool guarded = false;
        EXPECT_TRUE(fails_with<RuntimeError>(
            [&] { adapter->replace_renderer(OLD_URL, NEW_URL, [&] { guarded = true; }); }, c.text));
        // The source is checked before the guard is called, so a refusal never reaches the
        // caller's guard.
        EXPECT_FALSE(guarded);
        EXPECT_EQ(writes(), std::vector<std::string>{});
        EXPECT_EQ(settings_in_obs(), before);
        EXPECT_EQ(adapter->renderer_url(), OLD_URL);
        EXPECT_TRUE(adapter->prepared());  // kept, also when the item is gone
        // Put the source back as it was for the next case.
        auto model = obs.model();
        // Without this the next SetUp() would meet a source that carries another owner or kind,
        // and prepare() would refuse it.
        model->remove_input(name());
    }
}

TEST_F(ReplaceRendererTest, WithoutAPreparationNothingIsRead) {
    // Closing forgets the preparation too, so the call fails before its first read.
    adapter->close();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->replace_renderer(OLD_URL, NEW_URL); },
                                         "Сначала подготовьте плашки в выбранной сцене"));
    EXPECT_EQ(obs.requests().size(), 0u);
}

TEST_F(ReplaceRendererTest, AFailingGuardAbortsBeforeWriting) {
    // The guard's exception must reach the caller with its own type and not be turned into an
    // adapter error.
    EXPECT_THROW(adapter->replace_renderer(OLD_URL, NEW_URL, [] { throw AutoDeferred("stale"); }), AutoDeferred);
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_EQ(settings_in_obs()["url"], OLD_URL);
}

TEST_F(ReplaceRendererTest, UnconfirmedRepointingIsRevertedWhenTheAddressIsStillOurs) {
    struct Case {
        const char* what;
        std::function<void(FakeObsModel&, const std::string& name, long long item)> on_write;
        const char* text;
        int writes;  // SetInputSettings sent: the repointing and, when it is still ours, the revert
    };
    // A revert is sent only while the source still has our owner mark and the new address. A
    // changed height leaves both, so two writes are expected. If the address or the owner is
    // already different, a revert would overwrite someone else's choice, so there is one.
    const Case cases[] = {
        {"OBS changes another setting",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings["height"] = 1; },
         "OBS не подтвердил новое оформление", 2},
        {"OBS keeps the old address",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings["url"] = OLD_URL; },
         "OBS не подтвердил новое оформление", 1},
        {"OBS drops a setting",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings.erase("shutdown"); },
         "OBS не подтвердил новое оформление", 2},
        {"the operator shows the cards meanwhile",
         [](FakeObsModel& m, const std::string&, long long id) { m.item(SCENE, id)->enabled = true; },
         "Видимость плашек изменена оператором", 2},
        {"the owner changes meanwhile",
         [](FakeObsModel& m, const std::string& n, long long) { m.input(n)->settings["raveltoGraphicsOwner"] = "x"; },
         "OBS не подтвердил новое оформление", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string input = name();
        const long long id = item;
        // The revert is a SetInputSettings as well and triggers this hook again. Checking for the
        // new address limits the interference to the repointing, so the revert takes effect.
        obs.on_request("SetInputSettings", [&, input, id](FakeObsModel& m, const json& d) {
            if (member(member(d, "inputSettings"), "url") == NEW_URL) c.on_write(m, input, id);
        });
        EXPECT_TRUE(fails_with<RuntimeError>([&] { adapter->replace_renderer(OLD_URL, NEW_URL); }, c.text));
        EXPECT_EQ(obs.count("SetInputSettings"), c.writes);
        if (c.writes == 2) {
            EXPECT_EQ(settings_in_obs()["url"], OLD_URL);
        }
        EXPECT_EQ(adapter->renderer_url(), OLD_URL);
        // The hook refers to this test's local table while the server outlives the test body, so
        // it is removed here.
        obs.on_request("SetInputSettings", nullptr);
        obs.model()->remove_input(name());
    }
}

TEST_F(ReplaceRendererTest, ARefusedWriteIsReportedAndNothingIsReverted) {
    // The write is refused outright and the old address stays in place, so there is nothing to
    // revert and the count stays at 1.
    obs.fault("SetInputSettings", Fault::reject, 606, 1);
    EXPECT_TRUE(fails_with<ObsRequestError>([&] { adapter->replace_renderer(OLD_URL, NEW_URL); },
                                            "OBS отклонил SetInputSettings: 606 — источник «" + name() + "»"));
    EXPECT_EQ(obs.count("SetInputSettings"), 1);
    EXPECT_EQ(settings_in_obs()["url"], OLD_URL);
}

TEST_F(ReplaceRendererTest, ALostConnectionDuringTheWriteIsReportedAsItIs) {
    // The reply to the write is lost: the revert cannot reach OBS and the first failure stands;
    // nothing is sent again on the program's own.
    obs.fault("SetInputSettings", Fault::drop, 0, 1);
    EXPECT_TRUE(
        fails_with<ObsUnavailable>([&] { adapter->replace_renderer(OLD_URL, NEW_URL); }, "Связь с OBS прервана"));
    EXPECT_EQ(adapter->renderer_url(), OLD_URL);
    EXPECT_EQ(obs.count("SetInputSettings"), 1);
}

}  // namespace
}  // namespace lumarest
