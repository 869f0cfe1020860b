// The automation's OBS adapter end to end against a real OBS Studio 30 (obs-websocket 5.5, with
// scene and input UUIDs), started by the suite from its chroot. Every test prepares in a scene of
// its own with sources of its own and a storage root of its own (a new owner token), so the tests
// share one OBS without seeing each other's objects. The storage roots lie in RealObs's files()
// folder, so OBS reads the artwork cache's pictures at the paths the program gives it.
//
// What OBS holds is read with an independent client (the operator's hand), never through the
// adapter under test.

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "control/owned_objects.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "core/files.h"
#include "obs/obs_adapter.h"
#include "support/club_simulator.h"
#include "support/eventually.h"
#include "support/expect_error.h"
#include "support/obs_operator_client.h"
#include "support/real_obs.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::fails_with;
using testing::ObsOperatorClient;
using testing::RealObs;

// Given to both clients in the restart test, the stage's and the one that takes over its root, so
// the two are configured alike.
constexpr const char* CARDS_URL = "http://127.0.0.1:41001/cap/";

// One preparation: the operator's scene, camera and microphone, and the program's client and
// adapter over a storage root of their own.
struct Stage {
    // The three names are unique to the stage and double as lookup keys: prepare() and the helpers
    // below find the scene and its inputs by them.
    std::string scene;
    std::string camera;
    std::string microphone;
    fs::path root;
    // Declared before control, which is built over *client: members are destroyed in reverse
    // order, so the control goes first. Both live on the heap, so moving a Stage leaves the
    // reference given to the control valid.
    std::unique_ptr<ObsAdapter> client;
    std::unique_ptr<ControlObs> control;
    // Empty until prepare() has run. filter(), artwork_name() and observed() read the owner or the
    // object names from it, so they need a prepared stage.
    ControlBinding binding;
};

// OBS and the club are started once for the suite and held in statics, while the operator's client
// is made anew for each test. Tests get their scene from stage() or prepared() and then compare
// the adapter's answers with the reading helpers, which go through op alone.
class ControlObs30 : public ::testing::Test {
protected:
    // A failed start is kept as text and reported by SetUp() in each test. If OBS starts and the
    // club does not, obs_ is set and club_ is still null, which is why SetUp() checks both and
    // TearDownTestSuite() can still stop OBS.
    static void SetUpTestSuite() {
        try {
            obs_ = new RealObs("control_obs30", testing::uuid_obs_release_under_test());
            club_ = new testing::ClubSimulator();
        } catch (const std::exception& error) {
            start_error_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works after a start that failed
        // half-way.
        delete club_;
        club_ = nullptr;
        delete obs_;
        obs_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests and helpers
        // may use obs_, club_ and op without checking them.
        ASSERT_TRUE(obs_ != nullptr && club_ != nullptr) << "OBS or the club did not start: " << start_error_;
        op = std::make_unique<ObsOperatorClient>(obs_->port(), obs_->password());
    }

    // The operator's scene with a camera in it and a microphone, all with names of their own, and
    // the program connected over a fresh storage root; not yet prepared.
    Stage stage() {
        // The counter is static and not reset between tests, so a test that makes several stages
        // gets fresh names too: the first stage has scene "Игра «Финал» 1" and folder "root-1",
        // the next one 2.
        const std::string n = std::to_string(++stages_);
        Stage s;
        s.scene = "Игра «Финал» " + n;
        s.camera = "Камера стола " + n;
        s.microphone = "Микрофон судьи " + n;
        s.root = obs_->files() / ("root-" + n);
        // The scene comes first because both inputs are created as items in it. The camera then
        // goes in before the microphone, and the order test relies on that: bottom first it
        // expects camera, microphone, cards, night screen.
        op->call("CreateScene", json{{"sceneName", s.scene}});
        create_camera(s.scene, s.camera);
        obs_->create_microphone(s.scene, s.microphone);
        fs::create_directories(s.root);
        s.client = std::make_unique<ObsAdapter>(s.root, CARDS_URL);
        s.client->connect(obs_->port(), obs_->password());
        s.control = std::make_unique<ControlObs>(*s.client);
        return s;
    }
    Stage prepared() {
        Stage s = stage();
        // prepare() makes the program's objects in OBS and returns the binding that names them.
        // The tests need that binding to find the objects with the operator's client.
        s.binding = s.control->prepare(s.scene, s.camera, s.microphone);
        return s;
    }

    // The media source has empty settings and so plays nothing. That is enough here: the tests
    // look only at its UUID, its place in the order and whether its item is enabled, which it is
    // from the start.
    void create_camera(const std::string& scene, const std::string& name) {
        op->call("CreateInput", json{{"sceneName", scene},
                                     {"inputName", name},
                                     {"inputKind", "ffmpeg_source"},
                                     {"inputSettings", json::object()},
                                     {"sceneItemEnabled", true}});
    }

    // Deletes `input` as OBS's own window does: its items first, then the input, which is usually
    // gone with its last item. (Removing only the input leaves it listed until its scene is next
    // rendered, which a scene off air is not.)
    void remove_input(const std::string& scene, const std::string& input) {
        // rows() returns a copy made before the first removal, so deleting items does not disturb
        // the loop.
        for (const json& item : rows(scene, input))
            op->call("RemoveSceneItem", json{{"sceneName", scene}, {"sceneItemId", item["sceneItemId"]}});
        // 100 is obs-websocket's success status and 600 means the resource was not found, which is
        // the usual answer once the last item has taken the input with it. Any other status is a
        // real failure.
        if (const int status = op->status_of("RemoveInput", json{{"inputName", input}}); status != 100 && status != 600)
            throw std::runtime_error("RemoveInput " + input + ": " + std::to_string(status));
        // The caller may create an input of the same name straight away, and OBS refuses a name
        // that is still taken, so this returns only once the name has left the list.
        if (!testing::eventually([&] { return input_named(op->call("GetInputList"), input).is_null(); }))
            throw std::runtime_error(input + " is still listed");
    }

    // The club's night cover, downloaded from the club by the artwork cache into `root`.
    static fs::path night_picture(const fs::path& root) {
        ArtworkCache cache(root, club_->origin(), [](const std::string&, const std::string&) {});
        const std::string address = club_->cover("night");
        std::optional<std::string> digest;
        // request() has no digest to give until the picture is cached, so it is asked again until
        // it returns one or 30 seconds have passed. The last answer stays in digest for the path
        // below.
        if (!testing::eventually([&] { return (digest = cache.request(address)).has_value(); },
                                 std::chrono::seconds(30)))
            throw std::runtime_error("the night cover was not cached");
        // The file is named after its digest, so its stem is the value that artwork_hash() is
        // later compared with.
        return cache.directory() / (*digest + ".jpg");
    }

    // The scene's item rows of `source`, as OBS lists them.
    std::vector<json> rows(const std::string& scene, const std::string& source) {
        return rows_of(op->call("GetSceneItemList", json{{"sceneName", scene}}), source);
    }
    // Insists on exactly one item, so callers can take its sceneItemId without wondering which one
    // they got. Zero items or a duplicate throw with the count in the message.
    json row(const std::string& scene, const std::string& source) {
        const auto found = rows(scene, source);
        if (found.size() != 1) throw std::runtime_error(source + ": " + std::to_string(found.size()) + " items");
        return found.front();
    }
    json transform(const std::string& scene, const std::string& source) {
        return op->call(
            "GetSceneItemTransform",
            json{{"sceneName", scene}, {"sceneItemId", row(scene, source)["sceneItemId"]}})["sceneItemTransform"];
    }
    // A source with no item, or with more than one, counts as not visible. A false result
    // therefore does not prove that the item exists; tests that care also check order() or the
    // number of rows.
    bool visible(const std::string& scene, const std::string& source) {
        const auto found = rows(scene, source);
        if (found.size() != 1) return false;
        return op->call("GetSceneItemEnabled",
                        json{{"sceneName", scene}, {"sceneItemId", found[0]["sceneItemId"]}})["sceneItemEnabled"];
    }
    json settings(const std::string& input) { return op->call("GetInputSettings", json{{"inputName", input}}); }
    // The filter sits on the scene itself, not on an input, so the scene's name is passed as the
    // source name.
    json filter(const Stage& s) {
        return op->call("GetSourceFilter", json{{"sourceName", s.scene}, {"filterName", s.binding.filter}});
    }
    // The scene's sources, bottom first.
    std::vector<std::string> order(const std::string& scene) {
        // The items are sorted by sceneItemIndex, where 0 is the bottom, so the result does not
        // depend on the order of the reply. back() is then the topmost source.
        json items = op->call("GetSceneItemList", json{{"sceneName", scene}})["sceneItems"];
        std::sort(items.begin(), items.end(),
                  [](const json& a, const json& b) { return a["sceneItemIndex"] < b["sceneItemIndex"]; });
        std::vector<std::string> names;
        for (const json& item : items) names.push_back(item["sourceName"]);
        return names;
    }
    std::vector<std::string> input_names() {
        std::vector<std::string> names;
        const json reply = op->call("GetInputList");
        for (const json& input : reply["inputs"]) names.push_back(input["inputName"]);
        // Sorted so that two lists taken at different times can be compared whole.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The name is worked out from the prefix and the binding's owner token, so it can be asked for
    // before any artwork exists.
    std::string artwork_name(const Stage& s) { return owned_name(ARTWORK_PREFIX, s.binding.owner); }

    // The snapshot record as the independent client reads it.
    json observed(const Stage& s) {
        // The keys must match those of ControlObs::snapshot(), because the tests compare the two
        // records as canonical text: a property added there has to be added here. "program" is
        // whatever scene is on air, which need not be the stage's own. Artwork that has not been
        // prepared reads as false through visible().
        const json microphone{{"inputName", s.microphone}};
        return json{{"muted", op->call("GetInputMute", microphone)["inputMuted"]},
                    {"volume", op->call("GetInputVolume", microphone)["inputVolumeMul"]},
                    {"cover", visible(s.scene, s.binding.cover)},
                    {"artwork", visible(s.scene, artwork_name(s))},
                    {"grayscale", filter(s)["filterEnabled"]},
                    {"camera", visible(s.scene, s.camera)},
                    {"cards", visible(s.scene, s.binding.cards)},
                    {"program", op->call("GetSceneList")["currentProgramSceneName"]}};
    }

    static RealObs* obs_;
    static testing::ClubSimulator* club_;
    // Holds the reason of a failed start from SetUpTestSuite() until SetUp() prints it.
    static std::string start_error_;
    static int stages_;
    std::unique_ptr<ObsOperatorClient> op;
};

RealObs* ControlObs30::obs_ = nullptr;
testing::ClubSimulator* ControlObs30::club_ = nullptr;
std::string ControlObs30::start_error_;
int ControlObs30::stages_ = 0;

// Checks a first preparation object by object, then the artwork, then the snapshot, and last that
// a second preparation changes nothing. The order matters: the stacking is checked once before the
// artwork exists and again with the artwork on top.
TEST_F(ControlObs30, PrepareCreatesTheOwnedObjectsHiddenInPlaceAndInOrder) {
    Stage s = prepared();
    const json video = op->call("GetVideoSettings");

    EXPECT_EQ(s.binding.coverKind, "color_source_v3");
    EXPECT_EQ(s.binding.sceneUuid, scene_named(op->call("GetSceneList"), s.scene)["sceneUuid"]);
    const json inputs = op->call("GetInputList");
    // The binding keeps the UUIDs next to the names, which is what lets a later snapshot notice an
    // input that was deleted and made again under the same name.
    for (const std::string& name : {s.camera, s.microphone})
        EXPECT_EQ(s.binding.inputs[name], input_named(inputs, name)["inputUuid"]) << name;

    // The night screen: our kind, colour, canvas size and marker; hidden at 0,0 at scale 1.
    const json cover = settings(s.binding.cover);
    EXPECT_EQ(cover["inputKind"], "color_source_v3");
    // Read as an unsigned 64-bit number because OBS keeps alpha in the top byte: an opaque colour
    // such as 0xFF2020F0 is 4280295664, more than a signed 32-bit integer holds.
    EXPECT_EQ(cover["inputSettings"]["color"].get<std::uint64_t>(), NIGHT_SCREEN_COLOR);
    EXPECT_EQ(cover["inputSettings"]["width"], video["baseWidth"]);
    EXPECT_EQ(cover["inputSettings"]["height"], video["baseHeight"]);
    EXPECT_EQ(cover["inputSettings"][CONTROL_OWNER_KEY], s.binding.owner);
    EXPECT_FALSE(visible(s.scene, s.binding.cover));
    const json placed = transform(s.scene, s.binding.cover);
    for (const char* key : {"positionX", "positionY", "rotation", "cropLeft", "cropRight", "cropTop", "cropBottom"})
        EXPECT_EQ(placed[key], 0) << key;
    EXPECT_EQ(placed["scaleX"], 1.0);
    EXPECT_EQ(placed["scaleY"], 1.0);
    EXPECT_EQ(placed["boundsType"], "OBS_BOUNDS_NONE");

    // The filter on the scene's own source: disabled and black-and-white, with our marker.
    const json made = filter(s);
    EXPECT_EQ(made["filterKind"], "color_filter_v2");
    EXPECT_EQ(made["filterEnabled"], false);
    // -1.0 is the lowest saturation of OBS's colour correction filter and removes all colour; 0.0
    // would leave the picture as it is.
    EXPECT_EQ(made["filterSettings"]["saturation"], -1.0);
    EXPECT_EQ(made["filterSettings"][CONTROL_OWNER_KEY], s.binding.owner);

    // The night screen lies above the camera and the cards.
    EXPECT_EQ(order(s.scene), (std::vector<std::string>{s.camera, s.microphone, s.binding.cards, s.binding.cover}));

    // The club artwork from the club's cache: created hidden, filling the frame, on top.
    const fs::path picture = night_picture(s.root);
    EXPECT_TRUE(s.control->prepare_artwork(picture));
    const json artwork = settings(artwork_name(s));
    EXPECT_EQ(artwork["inputKind"], "image_source");
    EXPECT_EQ(artwork["inputSettings"]["file"], path_to_utf8(picture));
    // With "unload" off, OBS keeps the picture in memory while the item is hidden, so showing it
    // does not wait for the file.
    EXPECT_EQ(artwork["inputSettings"]["unload"], false);
    EXPECT_EQ(artwork["inputSettings"][CONTROL_OWNER_KEY], s.binding.owner);
    EXPECT_FALSE(visible(s.scene, artwork_name(s)));
    const json filled = transform(s.scene, artwork_name(s));
    EXPECT_EQ(filled["boundsType"], "OBS_BOUNDS_SCALE_INNER");
    EXPECT_EQ(filled["boundsWidth"], video["baseWidth"].get<double>());
    EXPECT_EQ(filled["boundsHeight"], video["baseHeight"].get<double>());
    // OBS alignment is a set of bits: 1 for left plus 4 for top gives 5, so the position names the
    // item's top left corner.
    EXPECT_EQ(filled["alignment"], 5);
    // OBS opened the picture at that path: it knows its size.
    EXPECT_TRUE(testing::eventually([&] { return transform(s.scene, artwork_name(s))["sourceWidth"] > 0; }));
    EXPECT_EQ(order(s.scene).back(), artwork_name(s));
    EXPECT_EQ(order(s.scene).end()[-2], s.binding.cover);
    EXPECT_TRUE(s.control->artwork_ready());
    EXPECT_EQ(s.control->artwork_hash(), path_to_utf8(picture.stem()));
    EXPECT_EQ(s.control->artwork_notice(), "");

    // A snapshot reads what OBS holds.
    EXPECT_EQ(canonical_json(s.control->snapshot()), canonical_json(observed(s)));

    // Preparing again finds everything and creates nothing.
    const auto before = input_names();
    const json filters = op->call("GetSourceFilterList", json{{"sourceName", s.scene}});
    const auto items = order(s.scene);
    // A second ControlObs has none of the first one's state in memory. The equal binding, owner
    // included, and the unchanged lists show that it took up the existing objects, and
    // artwork_ready() holds without another prepare_artwork() call.
    ControlObs again(*s.client);
    EXPECT_EQ(canonical_json(again.prepare(s.scene, s.camera, s.microphone).to_json()),
              canonical_json(s.binding.to_json()));
    EXPECT_EQ(input_names(), before);
    EXPECT_EQ(canonical_json(op->call("GetSourceFilterList", json{{"sourceName", s.scene}})), canonical_json(filters));
    EXPECT_EQ(order(s.scene), items);
    EXPECT_TRUE(again.artwork_ready());
}

TEST_F(ControlObs30, EachManagedPropertyIsWrittenAndConfirmedByObs) {
    Stage s = prepared();
    ASSERT_TRUE(s.control->prepare_artwork(night_picture(s.root)));
    // The writes below pass true as the last argument, which makes them depend on the prepared
    // scene being on program.
    op->call("SetCurrentProgramScene", json{{"sceneName", s.scene}});
    // The operator's fader is only read.
    op->call("SetInputVolume", json{{"inputName", s.microphone}, {"inputVolumeMul", 0.5}});

    struct Step {
        const char* key;
        bool value;
    };
    // The values are switched on one after another and off in reverse, so they pile up: after the
    // fourth step all four are on. Each snapshot is thus checked against a mixture of states and
    // not just one change from the start.
    const Step steps[] = {{"muted", true},    {"grayscale", true}, {"cover", true},      {"artwork", true},
                          {"artwork", false}, {"cover", false},    {"grayscale", false}, {"muted", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.key) + (step.value ? " on" : " off"));
        s.control->set(step.key, step.value, {}, true);
        // Read at once, without polling: set() must not return before OBS holds the new value.
        const json seen = observed(s);
        EXPECT_EQ(seen[step.key], step.value);
        EXPECT_EQ(canonical_json(s.control->snapshot()), canonical_json(seen));
    }
    EXPECT_EQ(op->call("GetInputVolume", json{{"inputName", s.microphone}})["inputVolumeMul"], 0.5);

    // With another scene on program, a write that needs the prepared one writes nothing.
    const std::string other = s.scene + " — перерыв";
    op->call("CreateScene", json{{"sceneName", other}});
    op->call("SetCurrentProgramScene", json{{"sceneName", other}});
    EXPECT_TRUE(fails_with<RuntimeError>([&] { s.control->set("muted", true, {}, true); },
                                         "В эфире другая сцена. Авто ожидает"));
    // The steps ended with "muted" off, so a value that is still false shows that the refused
    // write did not reach OBS.
    EXPECT_EQ(op->call("GetInputMute", json{{"inputName", s.microphone}})["inputMuted"], false);
    // The camera appears in the snapshot but may not be written. This is refused as a ValueError,
    // unlike the RuntimeError for a scene that is off air.
    EXPECT_TRUE(
        fails_with<ValueError>([&] { s.control->set("camera", false); }, "Управление этим свойством не разрешено"));
    EXPECT_TRUE(visible(s.scene, s.camera));
}

// Each case changes one thing with the operator's client and expects the message that belongs to
// it, so the cases also tell apart the checks that a snapshot makes.
TEST_F(ControlObs30, TamperingByHandIsFoundByTheNextSnapshot) {
    struct Case {
        const char* name;
        std::function<void(const Stage&)> tamper;
        const char* text;
    };
    const Case cases[] = {
        {"the night screen's colour",
         [this](const Stage& s) {
             // "overlay" merges the colour into the present settings. The owner marker and the
             // size stay, so the colour alone has to be enough for the refusal.
             op->call("SetInputSettings", json{{"inputName", s.binding.cover},
                                               {"inputSettings", json{{"color", 0xFF2020F0u}}},
                                               {"overlay", true}});
         },
         "Заставка не принадлежит программе. Режим Ручной"},
        {"the night screen moved by half a pixel",
         [this](const Stage& s) {
             // Half a pixel is chosen to show that the position is not rounded to whole pixels
             // before it is checked.
             op->call("SetSceneItemTransform", json{{"sceneName", s.scene},
                                                    {"sceneItemId", row(s.scene, s.binding.cover)["sceneItemId"]},
                                                    {"sceneItemTransform", json{{"positionX", 0.5}}}});
         },
         "Заставка смещена или обрезана. Автоматика не включена"},
        {"the filter's saturation",
         [this](const Stage& s) {
             // 0.0 is normal colour: the filter would still be there, with its marker, but would
             // no longer make the night grey.
             op->call("SetSourceFilterSettings", json{{"sourceName", s.scene},
                                                      {"filterName", s.binding.filter},
                                                      {"filterSettings", json{{"saturation", 0.0}}},
                                                      {"overlay", true}});
         },
         "Ночной фильтр изменён в OBS. Режим Ручной"},
        {"the camera deleted and made again",
         [this](const Stage& s) {
             // The new camera has the old name, kind and settings but another UUID, so only a
             // comparison of UUIDs can find the change.
             remove_input(s.scene, s.camera);
             create_camera(s.scene, s.camera);
         },
         "Камера или микрофон заменены в OBS. Подготовьте управление заново"},
        {"the scene replaced",
         [this](const Stage& s) {
             // The new scene is empty as well as having another UUID, yet the message must name
             // the replaced scene and not the objects that went with the old one.
             op->call("RemoveScene", json{{"sceneName", s.scene}});
             // The name is free once OBS's window has let go of the old scene.
             ASSERT_TRUE(testing::eventually([&] {
                 return op->status_of("CreateScene", json{{"sceneName", s.scene}}) == 100;
             }));
         },
         "Подготовленная сцена заменена в OBS. Режим Ручной"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s = prepared();
        // Shows that the stage was in order before the change, so the failure that follows comes
        // from the tampering.
        ASSERT_NO_THROW(s.control->snapshot());
        c.tamper(s);
        EXPECT_TRUE(fails_with<RuntimeError>([&] { s.control->snapshot(); }, c.text));
        // Asking twice makes sure that a failed snapshot does not accept the changed state as the
        // new normal.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { s.control->snapshot(); }, c.text)) << "every snapshot fails";
    }
}

TEST_F(ControlObs30, AnOffsetNightScreenIsNeverShownButMayBeHidden) {
    Stage s = prepared();
    s.control->set("cover", true);
    // The id can be kept for the transform call because hiding, showing and moving do not replace
    // the item.
    const long long id = row(s.scene, s.binding.cover)["sceneItemId"];
    op->call("SetSceneItemTransform",
             json{{"sceneName", s.scene}, {"sceneItemId", id}, {"sceneItemTransform", json{{"positionY", 0.5}}}});
    // Hiding must work even when the placement is wrong, or a displaced night screen could not be
    // taken off the picture. Only showing it depends on the placement.
    s.control->set("cover", false);
    EXPECT_FALSE(visible(s.scene, s.binding.cover));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { s.control->set("cover", true); },
                                         "Заставка смещена или обрезана. Автоматика не включена"));
    EXPECT_FALSE(visible(s.scene, s.binding.cover));
}

TEST_F(ControlObs30, RepairHappensOnlyWhileTheNightScreenIsHidden) {
    Stage s = prepared();
    op->call("SetCurrentProgramScene", json{{"sceneName", s.scene}});
    const json video = op->call("GetVideoSettings");
    // Spoils three separate things: the source's size, the item's placement and its order, where
    // index 0 puts the night screen underneath everything else. The item stays visible or hidden
    // as it was.
    const auto damage = [&] {
        op->call("SetInputSettings", json{{"inputName", s.binding.cover},
                                          {"inputSettings", json{{"width", 640}, {"height", 360}}},
                                          {"overlay", true}});
        op->call("SetSceneItemTransform", json{{"sceneName", s.scene},
                                               {"sceneItemId", row(s.scene, s.binding.cover)["sceneItemId"]},
                                               {"sceneItemTransform", json{{"positionX", 0.5}, {"rotation", 90.0}}}});
        op->call("SetSceneItemIndex", json{{"sceneName", s.scene},
                                           {"sceneItemId", row(s.scene, s.binding.cover)["sceneItemId"]},
                                           {"sceneItemIndex", 0}});
    };

    // Visible: the operator is asked to hide it, and nothing is written.
    s.control->set("cover", true);
    damage();
    // The placement only: the item's sizes follow the source's size once OBS has rendered it.
    const auto placement = [&] {
        const json now = transform(s.scene, s.binding.cover);
        json placed = json::object();
        for (const char* key : {"positionX", "positionY", "rotation", "scaleX", "scaleY", "cropLeft", "cropRight",
                                "cropTop", "cropBottom", "boundsType", "alignment"})
            placed[key] = now[key];
        return canonical_json(placed);
    };
    // Taken after the damage, so the comparisons below show that the refused prepare() did not
    // repair even a part of it.
    const std::string damaged = placement();
    const auto damaged_order = order(s.scene);
    EXPECT_TRUE(fails_with<RuntimeError>(
        [&] { s.control->prepare(s.scene, s.camera, s.microphone); },
        "Скройте «" + s.binding.cover + "» значком глаза в OBS, затем подготовьте управление"));
    EXPECT_EQ(placement(), damaged);
    EXPECT_EQ(settings(s.binding.cover)["inputSettings"]["width"], 640);
    EXPECT_EQ(order(s.scene), damaged_order);

    // Hidden by hand: size, place and order are repaired.
    op->call("SetSceneItemEnabled", json{{"sceneName", s.scene},
                                         {"sceneItemId", row(s.scene, s.binding.cover)["sceneItemId"]},
                                         {"sceneItemEnabled", false}});
    // The same call succeeds now that the item is hidden. The rest of the test goes by the binding
    // it returns.
    s.binding = s.control->prepare(s.scene, s.camera, s.microphone);
    const json cover = settings(s.binding.cover)["inputSettings"];
    EXPECT_EQ(cover["width"], video["baseWidth"]);
    EXPECT_EQ(cover["height"], video["baseHeight"]);
    const json repaired = transform(s.scene, s.binding.cover);
    EXPECT_EQ(repaired["positionX"], 0);
    EXPECT_EQ(repaired["rotation"], 0);
    // This stage has no artwork, so the night screen itself must be the topmost item.
    EXPECT_EQ(order(s.scene).back(), s.binding.cover);
    EXPECT_FALSE(visible(s.scene, s.binding.cover));
    EXPECT_NO_THROW(s.control->snapshot());
}

// The four values are left switched on as if the program had stopped during a night. The night
// screen is then deleted, and recovery has to put back the other three without it.
TEST_F(ControlObs30, RestorationSkipsTheDeletedNightScreenAndRestoresTheRest) {
    Stage s = prepared();
    ASSERT_TRUE(s.control->prepare_artwork(night_picture(s.root)));
    for (const char* key : {"muted", "grayscale", "cover", "artwork"}) s.control->set(key, true);
    remove_input(s.scene, s.binding.cover);

    // As after a restart: a new client over the same storage root, the journal's binding.
    ObsAdapter client(s.root, CARDS_URL);
    client.connect(obs_->port(), obs_->password());
    ControlObs control(client);
    // The binding goes through JSON and back, as it would from a journal, so recovery works with
    // nothing but what was written down.
    RestorationAdapter restoration = control.recovery(ControlBinding::from_json(s.binding.to_json()));
    const json snapshot = restoration.snapshot();
    // The deleted night screen reads as not shown instead of making the whole snapshot fail, which
    // lets recovery go on.
    EXPECT_EQ(snapshot["cover"], false);
    EXPECT_EQ(snapshot["artwork"], true);
    EXPECT_EQ(canonical_json(json(restoration.allowed())),
              canonical_json(json{{"artwork", true}, {"cover", false}, {"grayscale", true}, {"muted", true}}));
    // Refused although hiding is the harmless direction: there is no night screen left to write
    // to, in line with the false for "cover" in allowed().
    EXPECT_FALSE(restoration.can_restore("cover", false));
    EXPECT_FALSE(restoration.can_restore("artwork", true)) << "the artwork is only ever hidden";

    // Writing the lost source throws, but the error must not spoil the adapter: the three writes
    // after it use the same object and have to succeed.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { restoration.set("cover", false); },
                                         "Источник изменён или удалён. Остальные настройки сохранены"));
    for (const char* key : {"muted", "grayscale", "artwork"}) restoration.set(key, false);
    const json microphone{{"inputName", s.microphone}};
    EXPECT_EQ(op->call("GetInputMute", microphone)["inputMuted"], false);
    EXPECT_EQ(filter(s)["filterEnabled"], false);
    EXPECT_FALSE(visible(s.scene, artwork_name(s)));
    EXPECT_TRUE(visible(s.scene, s.camera));
    // Counts the rows because visible() gives false for a hidden item as well as for a missing
    // one.
    EXPECT_EQ(rows(s.scene, s.binding.cover).size(), 0u) << "nothing is made again";
}

}  // namespace
}  // namespace lumarest
