/*
 * Runs the control object against a fake OBS server and compares three things after a call: the
 * binding or snapshot it returns, the requests OBS received, and the state left in the fake model.
 * A typical test calls the fixture's prepare(), edits the model directly as an operator working in
 * OBS would, and then asks control for a snapshot, a write or a resume. The fixture's connect()
 * and prepare() leave the request log empty, so the counts that follow them cover just the calls
 * under test. Refusals are matched on both the exception type and the Russian text shown to the
 * operator.
 */
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/sha256.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::CAMERA;
using testing::ControlFixture;
using testing::fails_with;
using testing::FakeObsModel;
using testing::FakeObsServer;
using testing::MICROPHONE;
using testing::OTHER_SCENE;
using testing::SCENE;

// The helpers derive their answers from the request log and the model at the moment of the call.
// They send nothing to OBS, so using one between two steps does not disturb the counts being
// checked.
class ControlObsTest : public ControlFixture {
protected:
    // Requests that created something of the automation: a filter or an input other than the cards.
    std::vector<std::string> created() const {
        // The type of each request decides what is reported, and the log order is kept, so a
        // failed comparison shows which object was created first.
        std::vector<std::string> out;
        for (const auto& request : obs.requests()) {
            if (request.type == "CreateSourceFilter") out.push_back("filter");
            // The cards are left out because preparation may create them before a later check
            // refuses. A refused preparation can therefore leave the cards behind and still count
            // as having created nothing of the automation.
            if (request.type == "CreateInput" && request.data["inputName"] != cards())
                out.push_back(request.data["inputName"].get<std::string>());
            // The "item of " prefix keeps an input placed in the scene apart from the creation of
            // the input itself.
            if (request.type == "CreateSceneItem" && request.data["sourceName"] != cards())
                out.push_back("item of " + request.data["sourceName"].get<std::string>());
        }
        return out;
    }
    json cover_item_transform() { return obs.model()->items_of(SCENE, cover()).at(0)->transform; }
    // The request batch each request came in, counted from the first of them (0: alone).
    static std::vector<int> batches_of(const std::vector<testing::FakeObsRequest>& requests) {
        // The lowest nonzero batch number becomes 1, so the result does not depend on how many
        // batches the server saw earlier: batches 7, 7, 0, 8 give 1, 1, 0, 2. A value of 0 can
        // mean "none found yet" here because requests sent alone are skipped.
        int first = 0;
        for (const auto& request : requests)
            if (request.batch != 0 && (first == 0 || request.batch < first)) first = request.batch;
        std::vector<int> out;
        for (const auto& request : requests) out.push_back(request.batch == 0 ? 0 : request.batch - first + 1);
        return out;
    }
};

// ---- prepare ------------------------------------------------------------------------------------

TEST_F(ControlObsTest, PrepareCreatesTheOwnedObjectsHiddenAndBindsThem) {
    connect();
    const ControlBinding binding = control->prepare(SCENE, CAMERA, MICROPHONE);

    std::vector<std::string> keys;
    // Held in a named variable because items() refers to the object it is called on; a temporary
    // would be gone before the first key was read.
    const json record = binding.to_json();
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // The comparison includes the order of the keys, so adding, renaming or moving a field of the
    // saved record fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"scene", "camera", "microphone", "cover", "filter", "owner", "inputs",
                                              "cards", "coverKind", "sceneUuid"}));
    // The name ends in the first eight characters of the owner's ID, so installations whose IDs
    // begin differently get different names in the same OBS.
    EXPECT_EQ(binding.cover, "Ravelto — ночь " + owner().substr(0, 8));
    EXPECT_EQ(binding.filter, "Ravelto — ч/б " + owner().substr(0, 8));
    EXPECT_EQ(binding.coverKind, "color_source_v3");
    EXPECT_EQ(binding.cards, cards());
    {
        auto model = obs.model();
        EXPECT_EQ(binding.sceneUuid, model->scene(SCENE)->uuid);
        // The binding pins both sources by UUID as well as by name. That is what later exposes a
        // camera deleted and recreated under the same name.
        EXPECT_EQ(canonical_json(binding.inputs), canonical_json(json{{CAMERA, model->input(CAMERA)->uuid},
                                                                      {MICROPHONE, model->input(MICROPHONE)->uuid}}));
    }

    // The filter: neutral while enabled, disabled, and only then black-and-white.
    std::vector<json> filter_requests;
    // Reads such as GetSourceFilter are dropped, which leaves the writes in the order OBS received
    // them.
    for (const auto& request : obs.requests())
        if (request.type.find("SourceFilter") != std::string::npos && !request.type.starts_with("Get"))
            filter_requests.push_back(json{{"type", request.type}, {"data", request.data}});
    // An assertion that ends the test, since the entries are indexed right below.
    ASSERT_EQ(filter_requests.size(), 3u);
    EXPECT_EQ(filter_requests[0]["type"], "CreateSourceFilter");
    EXPECT_EQ(filter_requests[0]["data"]["filterKind"], "color_filter_v2");
    // OBS enables a filter as it creates it. With saturation 0.0 the picture stays as it was until
    // the next request disables the filter; starting at -1.0 would show a moment of grey if the
    // scene were on air.
    EXPECT_EQ(canonical_json(filter_requests[0]["data"]["filterSettings"]),
              canonical_json(json{{"saturation", 0.0}, {CONTROL_OWNER_KEY, owner()}}));
    EXPECT_EQ(filter_requests[1]["type"], "SetSourceFilterEnabled");
    EXPECT_EQ(filter_requests[1]["data"]["filterEnabled"], false);
    EXPECT_EQ(filter_requests[2]["type"], "SetSourceFilterSettings");
    EXPECT_EQ(filter_requests[2]["data"]["filterSettings"]["saturation"], -1.0);
    // With overlay the new saturation is merged into the existing settings. Without it OBS would
    // start from the defaults, and the owner marker written at creation would be lost.
    EXPECT_EQ(filter_requests[2]["data"]["overlay"], true);

    auto model = obs.model();
    const auto& filters = model->scene(SCENE)->filters;
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_FALSE(filters[0].enabled);
    EXPECT_EQ(filters[0].settings["saturation"], -1.0);

    const auto* night = model->input(binding.cover);
    ASSERT_TRUE(night);
    EXPECT_EQ(night->kind, "color_source_v3");
    // Unsigned ABGR above 2^31: opaque (alpha FF) and near-black.
    const json& color = night->settings["color"];
    // An alpha of FF makes the value at least 4278190080, beyond the signed 32-bit limit of
    // 2147483647. Passing it through a signed int would turn it negative.
    ASSERT_TRUE(color.is_number_unsigned());
    EXPECT_EQ(color.get<std::uint64_t>(), NIGHT_SCREEN_COLOR);
    EXPECT_EQ(color.get<std::uint64_t>() >> 24, 0xFFu);
    // The low byte is red in ABGR, so this bounds red alone; green and blue are held by the
    // comparison with the constant above.
    EXPECT_LT(color.get<std::uint64_t>() & 0xFFu, 0x20u);
    EXPECT_EQ(night->settings["width"], 1920);
    EXPECT_EQ(night->settings["height"], 1080);
    EXPECT_EQ(night->settings[CONTROL_OWNER_KEY], owner());
    const auto items = model->items_of(SCENE, binding.cover);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0]->enabled);
    // Items are listed from bottom to top. The night screen has to come last, or the camera or the
    // cards would show over it.
    EXPECT_EQ(model->order(SCENE), (std::vector<std::string>{CAMERA, cards(), binding.cover}));
    // Preparation places the cards in the scene but leaves them hidden, like the night screen.
    EXPECT_FALSE(model->items_of(SCENE, cards()).at(0)->enabled);
}

TEST_F(ControlObsTest, PreparingTwiceCreatesNothing) {
    // This call does the creating and its requests are cleared by the fixture, so writes() below
    // holds just what the second preparation sent.
    const ControlBinding first = prepare();
    const ControlBinding second = control->prepare(SCENE, CAMERA, MICROPHONE);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(canonical_json(second.to_json()), canonical_json(first.to_json()));
}

TEST_F(ControlObsTest, PrepareRefusesInOrderAndCreatesNoControlObject) {
    // ValueError stands for a choice the operator can correct, such as a source that does not
    // exist; RuntimeError for something OBS lacks or holds in the wrong state.
    enum Kind { value, runtime };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Empty stands for the cards input, whose name the loop fills in through cards().
        std::string camera;
        const char* text;
        Kind kind;
        // Whether the cards input exists after the refusal. It is false where the refusal comes
        // before the first request.
        bool cards_prepared;
    };
    const Case cases[] = {
        {"a control request missing", [this] { obs.omit_request("GetSourceFilter"); }, CAMERA,
         "Сначала подключите OBS с поддержкой управления камерой и микрофоном", runtime, false},
        {"the cards as camera", [] {}, "", "Выберите источник камеры, а не плашки", value, true},
        {"no such camera", [] {}, "Нет такой", "Выберите существующие камеру и микрофон", value, true},
        {"no such microphone", [this] { obs.model()->remove_input(MICROPHONE); }, CAMERA,
         "Выберите существующие камеру и микрофон", value, true},
        {"obs-websocket 5.1: no input UUID", [this] { obs.model()->uuids = false; }, CAMERA,
         "OBS не возвращает постоянный ID источника. Плашки доступны, автоматика отключена", runtime, true},
        {"no scene UUID", [this] { obs.model()->scene(SCENE)->uuid = ""; }, CAMERA,
         "OBS не возвращает постоянный ID сцены. Плашки сохранены", runtime, true},
        {"no colour source",
         [this] {
             // Each kind in COVER_KINDS is taken away, so that nothing is left to build the night
             // screen from.
             for (std::string_view kind : COVER_KINDS) obs.omit_input_kind(std::string(kind));
         },
         CAMERA, "OBS не поддерживает непрозрачный ночной экран. Плашки сохранены", runtime, true},
        {"two camera items", [this] { obs.model()->add_item(SCENE, CAMERA); }, CAMERA,
         "Выбранный источник исчез или повторяется в сцене. Режим Ручной", runtime, true},
        {"a microphone without audio",
         [this] {
             // The microphone comes back under the same name as a source without sound. It passes
             // the check that it exists, and the fault appears when its mute state is read, which
             // is why the text names GetInputMute.
             auto model = obs.model();
             model->remove_input(MICROPHONE);
             model->add_input(MICROPHONE, "image_source");
         },
         CAMERA, "OBS отклонил GetInputMute: 604 — источник «Микрофон судьи»", runtime, true},
        {"a night screen of our name without our marker",
         [this] {
             // Name and kind are right but the owner marker is missing: a matching name alone does
             // not prove that the input is ours.
             obs.model()->add_input(owned_name(COVER_PREFIX, owner()), "color_source_v3", json{{"color", 1}});
         },
         CAMERA, "Заставка не принадлежит программе. Эфир сохранён", runtime, true},
        {"a night screen of our name of another kind",
         [this] {
             // The reverse of the row above: the marker is present, but the kind cannot be a night
             // screen. Both must match before an existing input is taken over.
             obs.model()->add_input(owned_name(COVER_PREFIX, owner()), "image_source",
                                    json{{CONTROL_OWNER_KEY, owner()}});
         },
         CAMERA, "Заставка не принадлежит программе. Эфир сохранён", runtime, true},
        {"a filter of our name made by hand",
         [this] {
             // Name, kind and marker all match here. The saturation of 0.0, where a finished
             // preparation leaves -1.0, is what marks the filter as changed.
             obs.model()->scene(SCENE)->filters.push_back(
                 testing::FakeObsFilter{owned_name(FILTER_PREFIX, owner()), "color_filter_v2",
                                        json{{"saturation", 0.0}, {CONTROL_OWNER_KEY, owner()}}, false});
         },
         CAMERA, "Ночной фильтр изменён оператором. Эфир сохранён", runtime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows must not share a model: the cards left by one refusal would satisfy the next row's
        // check that they were prepared.
        reset_model();
        connect();
        c.arrange();
        connect();  // what OBS offers is read at connecting
        const std::string camera = c.camera.empty() ? cards() : c.camera;
        const auto run = [&] { control->prepare(SCENE, camera, MICROPHONE); };
        if (c.kind == value)
            EXPECT_TRUE(fails_with<ValueError>(run, c.text));
        else
            EXPECT_TRUE(fails_with<RuntimeError>(run, c.text));
        // Holds for both exception types: a refusal leaves nothing bound and creates no filter,
        // night screen or scene item for one.
        EXPECT_FALSE(control->binding());
        EXPECT_EQ(created(), std::vector<std::string>{});
        EXPECT_EQ(obs.model()->input(cards()) != nullptr, c.cards_prepared);
        if (!c.cards_prepared) {
            // Stricter than having no writes: the missing request is known from connecting, so not
            // even a read goes out.
            EXPECT_TRUE(obs.requests().empty());
        }
        // A failed preparation must not affect the broadcast either, so it neither starts the
        // stream nor switches the scene.
        EXPECT_EQ(obs.count("StartStream") + obs.count("SetCurrentProgramScene"), 0);
    }
}

TEST_F(ControlObsTest, AFailedPreparationUnbindsAnEarlierBinding) {
    prepare();
    obs.model()->add_item(SCENE, CAMERA);
    // The second camera item makes the source ambiguous. Unlike a failed resume(), which puts the
    // earlier binding back, a failed prepare() leaves the control unbound.
    EXPECT_THROW(control->prepare(SCENE, CAMERA, MICROPHONE), RuntimeError);
    EXPECT_FALSE(control->binding());
}

TEST_F(ControlObsTest, PrepareRaisesAnExistingArtworkAboveTheNewNightScreen) {
    const auto file = fs::canonical(picture("club night"));
    connect();
    existing_artwork(file);
    control->prepare(SCENE, CAMERA, MICROPHONE);
    // The night screen is created on this call while the artwork is already in the scene.
    // Preparation has to end with the artwork on top, because an opaque night screen above it
    // would hide it.
    EXPECT_EQ(order(), (std::vector<std::string>{CAMERA, cards(), cover(), artwork()}));
    EXPECT_TRUE(control->artwork_ready());
    // picture() is given this same text, so the match shows that the hash is taken from the file's
    // content and not from its path.
    EXPECT_EQ(control->artwork_hash(), sha256_hex("club night"));
    EXPECT_EQ(control->artwork_notice(), "");
}

// ---- validate_cover and snapshot ----------------------------------------------------------------

TEST_F(ControlObsTest, SnapshotReadsEverythingOnceInsideOneProjection) {
    prepare();
    {
        // Mute, volume, camera, cards, filter and program scene are moved off what preparation
        // left, so a snapshot that returned remembered or default values would fail. Cover and
        // artwork stay hidden.
        auto model = obs.model();
        model->input(MICROPHONE)->muted = true;
        model->input(MICROPHONE)->volume_mul = 0.25;
        model->items_of(SCENE, CAMERA).at(0)->enabled = false;
        model->items_of(SCENE, cards()).at(0)->enabled = true;
        model->scene(SCENE)->filters.at(0).enabled = true;
        model->program_scene = OTHER_SCENE;
    }
    const json snapshot = control->snapshot();
    // Another scene on air is reported in "program" and is no reason to refuse a snapshot.
    // Refusing on that ground is the job of the write guard in set().
    EXPECT_EQ(canonical_json(snapshot), canonical_json(json{{"muted", true},
                                                            {"volume", 0.25},
                                                            {"cover", false},
                                                            {"artwork", false},
                                                            {"grayscale", true},
                                                            {"camera", false},
                                                            {"cards", true},
                                                            {"program", OTHER_SCENE}}));
    const auto requests = obs.requests();
    std::set<std::string> distinct;
    // Type and data together identify a question. If the snapshot asked the same thing twice, the
    // set would hold fewer entries than the log.
    for (const auto& request : requests) distinct.insert(request.type + canonical_json(request.data));
    EXPECT_EQ(requests.size(), 14u);
    EXPECT_EQ(distinct.size(), 14u);
    EXPECT_TRUE(writes().empty());
    // In two batches: what the binding names, then what needs the items' ids.
    EXPECT_EQ(batches_of(requests), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));

    // With the club artwork layer: three more reads (its settings, transform and visibility).
    const auto file = picture("club");
    ASSERT_TRUE(control->prepare_artwork(file));
    obs.clear_requests();
    // Batches seen so far. A request numbered above this belongs to a new batch, which rules out
    // older batches and also 0, the number of a request sent alone.
    const int before = static_cast<int>(obs.batches().size());
    const json with_artwork = control->snapshot();
    EXPECT_EQ(obs.requests().size(), 17u);
    // The three extra reads join the two existing batches, so the artwork costs no further round
    // trip.
    EXPECT_EQ(obs.batches().size(), before + 2u);
    for (const auto& request : obs.requests()) EXPECT_GT(request.batch, before) << request.type;
    // Preparing the artwork places its layer but leaves it hidden.
    EXPECT_FALSE(with_artwork["artwork"]);
}

// The checks read ahead together, yet fail in their own order: the first thing checked names the fault.
TEST_F(ControlObsTest, WithSeveralChangesTheSnapshotNamesTheFirstInTheOrderOfItsChecks) {
    prepare();
    {
        // Three faults are planted at once and then repaired in the order in which they are
        // reported: filter, night screen size, microphone. Each repair uncovers the next message.
        auto model = obs.model();
        model->input(control->binding()->cover)->settings["width"] = 1280;
        model->scene(SCENE)->filters.clear();
        model->input(MICROPHONE)->audio = false;
    }
    EXPECT_TRUE(fails_with<RuntimeError>([&] { control->snapshot(); }, "Ночной фильтр изменён в OBS. Режим Ручной"));
    // The filter is put back by hand exactly as preparation leaves it: marker present, saturation
    // -1.0, disabled. With any other saturation the first message would come again.
    obs.model()->scene(SCENE)->filters.push_back(
        {filter(), FILTER_KIND, {{"saturation", -1.0}, {CONTROL_OWNER_KEY, owner()}}, false});
    EXPECT_TRUE(fails_with<RuntimeError>([&] { control->snapshot(); },
                                         "Размер заставки не совпадает с кадром. Автоматика не включена"));
    obs.model()->input(control->binding()->cover)->settings["width"] = 1920;
    // Here OBS itself rejected a request, so the type is ObsRequestError and the text carries the
    // request, the code and the source.
    EXPECT_TRUE(fails_with<ObsRequestError>(
        [&] { control->snapshot(); }, std::string("OBS отклонил GetInputMute: 604 — источник «") + MICROPHONE + "»"));
    obs.model()->input(MICROPHONE)->audio = true;
    EXPECT_NO_THROW(control->snapshot());
    // A rejected request is an answer, not a broken link, so the connection stays open and the
    // next snapshot can use it.
    EXPECT_TRUE(adapter->socket());
}

TEST_F(ControlObsTest, AConnectionLostDuringEitherBatchFailsTheSnapshotAsALostConnection) {
    // GetInputList goes in the first batch, GetSceneItemEnabled in the second.
    for (const char* type : {"GetInputList", "GetSceneItemEnabled"}) {
        SCOPED_TRACE(type);
        // Called inside the loop because the previous pass ended with the connection dropped.
        prepare();
        obs.fault(type, FakeObsServer::Fault::drop, 0, 1);
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { control->snapshot(); }, "Связь с OBS прервана"));
        EXPECT_FALSE(adapter->socket());
        // The text differs from the first failure: the first call lost the connection while
        // reading, the second finds that there is none.
        EXPECT_TRUE(fails_with<ObsUnavailable>([&] { control->snapshot(); }, "Ожидаем связь с OBS"));
        EXPECT_TRUE(writes().empty());
    }
}

// A write's checks go ahead together; the guard's read of the program scene and the write follow
// one at a time, so the guard sees OBS as it is right before the write.
TEST_F(ControlObsTest, AWritesChecksTravelTogetherAndItsGuardReadsAfreshBeforeTheWrite) {
    struct Case {
        const char* key;
        bool value;
        // How many batches the checks take before the guard's read.
        std::size_t batches;
        const char* write;
    };
    // Showing the night screen takes a second batch because its placement is checked; hiding it
    // skips that and needs one. The artwork takes two batches in both directions.
    const Case cases[] = {
        {"muted", true, 1, "SetInputMute"},          {"grayscale", true, 1, "SetSourceFilterEnabled"},
        {"cover", true, 2, "SetSceneItemEnabled"},   {"cover", false, 1, "SetSceneItemEnabled"},
        {"artwork", true, 2, "SetSceneItemEnabled"}, {"artwork", false, 2, "SetSceneItemEnabled"},
    };
    prepare();
    ASSERT_TRUE(control->prepare_artwork(picture("club")));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.value ? " on" : " off"));
        obs.clear_requests();
        const auto before = obs.batches().size();
        // The empty third argument means there is no caller's check. With true as the fourth, the
        // write is refused unless the prepared scene is on air.
        control->set(c.key, c.value, {}, true);
        const auto sent = obs.requests();
        // At least one check, the guard's read and the write. The bound also keeps size() - 2
        // below from wrapping around, as it is unsigned.
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(obs.batches().size(), before + c.batches);
        // Covers all but the last two requests. With ten sent, indexes 0 to 7 are checks and must
        // be batched, 8 is the guard's read and 9 the write.
        for (std::size_t i = 0; i + 2 < sent.size(); ++i) EXPECT_NE(sent[i].batch, 0) << sent[i].type;
        EXPECT_EQ(sent[sent.size() - 2].type, "GetSceneList");
        EXPECT_EQ(sent[sent.size() - 2].batch, 0);
        EXPECT_EQ(sent.back().type, c.write);
        EXPECT_EQ(sent.back().batch, 0);
    }
    // The guard's own read refuses a write once another scene went on air after the checks.
    obs.on_request("GetSceneItemIndex", [](FakeObsModel& m, const json&) { m.program_scene = OTHER_SCENE; });
    obs.clear_requests();
    // The scene changes while OBS is answering one of the checks, so the checks themselves still
    // pass. A guard that relied on a scene name read along with them would let the write through.
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { control->set("cover", true, {}, true); }, "В эфире другая сцена. Авто ожидает"));
    EXPECT_TRUE(writes().empty());
}

TEST_F(ControlObsTest, EverySnapshotFailsWhenSomethingPreparedWasChanged) {
    struct Case {
        const char* name;
        // Edits the model directly, bypassing control, so the change is discovered only when the
        // next snapshot reads OBS.
        std::function<void(FakeObsModel&, const ControlBinding&)> change;
        const char* text;
    };
    // In the first row 4278190080 is 0xFF000000, opaque black. It would hide the picture just as
    // well, but it is not the colour preparation wrote, so the input no longer counts as ours.
    const Case cases[] = {
        {"the night screen's colour",
         [](FakeObsModel& m, const ControlBinding& b) { m.input(b.cover)->settings["color"] = 4278190080u; },
         "Заставка не принадлежит программе. Режим Ручной"},
        {"the night screen's owner",
         [](FakeObsModel& m, const ControlBinding& b) { m.input(b.cover)->settings[CONTROL_OWNER_KEY] = "x"; },
         "Заставка не принадлежит программе. Режим Ручной"},
        {"the camera recreated under its name",
         [](FakeObsModel& m, const ControlBinding&) {
             // The new camera has the old name but a new UUID. It also lands on top of the night
             // screen, so the expected text shows that identity is checked before the order of
             // layers.
             m.remove_input(CAMERA);
             m.add_input(CAMERA, "ffmpeg_source");
             m.add_item(SCENE, CAMERA);
         },
         "Камера или микрофон заменены в OBS. Подготовьте управление заново"},
        {"the scene replaced", [](FakeObsModel& m, const ControlBinding&) { m.scene(SCENE)->uuid = m.make_uuid(); },
         "Подготовленная сцена заменена в OBS. Режим Ручной"},
        {"the night screen deleted", [](FakeObsModel& m, const ControlBinding& b) { m.remove_input(b.cover); },
         "В OBS отсутствует наш ночной экран. Нажмите «Подготовить управление» ещё раз"},
        {"the filter's saturation",
         [](FakeObsModel& m, const ControlBinding&) { m.scene(SCENE)->filters.at(0).settings["saturation"] = 0.0; },
         "Ночной фильтр изменён в OBS. Режим Ручной"},
        {"the filter deleted", [](FakeObsModel& m, const ControlBinding&) { m.scene(SCENE)->filters.clear(); },
         "Ночной фильтр изменён в OBS. Режим Ручной"},
        {"the night screen resized",
         [](FakeObsModel& m, const ControlBinding& b) { m.input(b.cover)->settings["width"] = 1280; },
         "Размер заставки не совпадает с кадром. Автоматика не включена"},
        {"the night screen given bounds",
         [](FakeObsModel& m, const ControlBinding& b) {
             // The input keeps its 1920 by 1080 settings, but bounds on the scene item can scale
             // it to another size, so this is reported as a wrong size.
             m.items_of(SCENE, b.cover).at(0)->transform["boundsType"] = "OBS_BOUNDS_STRETCH";
         },
         "Размер заставки не совпадает с кадром. Автоматика не включена"},
        {"the night screen offset by half a pixel",
         [](FakeObsModel& m, const ControlBinding& b) {
             // Half a pixel is already enough to be refused, so the position is not rounded to
             // whole pixels before it is checked.
             m.items_of(SCENE, b.cover).at(0)->transform["positionY"] = 0.5;
         },
         "Заставка смещена или обрезана. Автоматика не включена"},
        {"the night screen cropped",
         [](FakeObsModel& m, const ControlBinding& b) { m.items_of(SCENE, b.cover).at(0)->transform["cropTop"] = 2; },
         "Заставка смещена или обрезана. Автоматика не включена"},
        {"the camera raised above the night screen",
         [](FakeObsModel& m, const ControlBinding&) {
             // Moves the lowest item to the top: camera, cards, night screen becomes cards, night
             // screen, camera.
             auto& items = m.scene(SCENE)->items;
             std::rotate(items.begin(), items.begin() + 1, items.end());
         },
         "Поставьте наш ночной экран выше камеры и плашек в OBS"},
        {"a second camera item, below the night screen",
         [](FakeObsModel& m, const ControlBinding&) {
             // Inserted at the bottom, so the night screen still covers everything. The order of
             // layers is correct and the duplicate alone must cause the failure.
             auto& items = m.scene(SCENE)->items;
             items.insert(items.begin(), testing::FakeObsItem{m.next_item_id++, CAMERA});
         },
         "Выбранный источник исчез или повторяется в сцене. Режим Ручной"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preparation refuses or reports a model that is already damaged, so each row needs a
        // fresh one.
        reset_model();
        const ControlBinding binding = prepare();
        c.change(*obs.model(), binding);
        obs.clear_requests();
        EXPECT_TRUE(fails_with<RuntimeError>([&] { control->snapshot(); }, c.text));
        // Asked again on purpose: a fault is reported for as long as it lasts, not just when it is
        // first seen.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { control->snapshot(); }, c.text));
        EXPECT_TRUE(writes().empty());
        // A failed snapshot keeps the binding, unlike a failed prepare(), so once the change is
        // undone in OBS the control can carry on.
        EXPECT_TRUE(control->binding());
    }
}

TEST_F(ControlObsTest, TheArtworkAboveTheNightScreenIsNoFaultButAnythingElseIs) {
    prepare();
    const auto file = picture("club");
    ASSERT_TRUE(control->prepare_artwork(file));
    // The artwork is the one source allowed above the night screen, and the validation below must
    // accept that.
    EXPECT_EQ(order().back(), artwork());
    EXPECT_NO_THROW(reads->validate_cover());
    EXPECT_TRUE(control->artwork_ready());

    {
        // The cards moved on top of everything.
        auto model = obs.model();
        // Read before the add, while the scene has a single cards item. The new item goes on top
        // and the old one is removed by this ID, which leaves camera, night screen, artwork,
        // cards, with no duplicate to blame.
        const long long old_item = model->items_of(SCENE, cards()).at(0)->id;
        model->add_item(SCENE, cards());
        model->remove_item(SCENE, old_item);
    }
    EXPECT_TRUE(fails_with<RuntimeError>([&] { reads->validate_cover(); },
                                         "Поставьте наш ночной экран выше камеры и плашек в OBS"));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { control->snapshot(); },
                                         "Поставьте наш ночной экран выше камеры и плашек в OBS"));
    EXPECT_EQ(control->artwork_notice(), "");  // only as fresh as the last validation
    // Validating the artwork reads the layers again. It is then no longer ready, and the notice
    // says that the dark screen is used at night instead.
    control->artwork().validate();
    EXPECT_FALSE(control->artwork_ready());
    EXPECT_EQ(control->artwork_notice(),
              " Заставка перемещена; для ночи используется тёмный экран. Её положение сохранено.");
}

// ---- set and the write guard --------------------------------------------------------------------

TEST_F(ControlObsTest, SetWritesEachManagedPropertyAndNothingElse) {
    prepare();
    ASSERT_TRUE(control->prepare_artwork(picture("club")));
    obs.clear_requests();
    // Without a caller's check here. All four managed properties are switched on in turn, and each
    // must cost exactly one write.
    control->set("muted", true);
    control->set("grayscale", true);
    control->set("cover", true);
    control->set("artwork", true);
    EXPECT_EQ(writes(), (std::vector<std::string>{"SetInputMute", "SetSourceFilterEnabled", "SetSceneItemEnabled",
                                                  "SetSceneItemEnabled"}));
    // The night screen and the artwork are both written with SetSceneItemEnabled, so the list of
    // writes cannot tell them apart; the snapshot shows that each one reached its own item.
    const json shown = control->snapshot();
    EXPECT_TRUE(shown["muted"]);
    EXPECT_TRUE(shown["grayscale"]);
    EXPECT_TRUE(shown["cover"]);
    EXPECT_TRUE(shown["artwork"]);

    for (const char* key : {"muted", "grayscale", "cover", "artwork"}) control->set(key, false);
    const json hidden = control->snapshot();
    for (const char* key : {"muted", "grayscale", "cover", "artwork"}) EXPECT_FALSE(hidden[key]) << key;

    obs.clear_requests();
    // The snapshot reports the camera's visibility, but set() refuses to change it: what control
    // reads is wider than what it may write.
    EXPECT_TRUE(
        fails_with<ValueError>([&] { control->set("camera", false); }, "Управление этим свойством не разрешено"));
    EXPECT_TRUE(writes().empty());
}

// A key read from a record is refused before the checks, so OBS sees no request for it at all.
TEST_F(ControlObsTest, AKeyThatNamesNoManagedPropertyIsRefusedBeforeAnyRequest) {
    prepare();
    // The first four are fields of the snapshot that are not managed. The rest are near misses in
    // case, trailing space and emptiness, which show that the key must match exactly.
    for (const char* key : {"camera", "cards", "volume", "program", "Muted", "muted ", ""}) {
        SCOPED_TRACE(std::string("key \"") + key + "\"");
        obs.clear_requests();
        EXPECT_TRUE(fails_with<ValueError>([&] { control->set(key, true, {}, true); },
                                           "Управление этим свойством не разрешено"));
        // Stronger than writes() being empty: neither the checks nor the guard's read of the scene
        // were sent.
        EXPECT_TRUE(obs.requests().empty());
    }
}

TEST_F(ControlObsTest, ShowingAMisplacedNightScreenFailsButHidingItWorks) {
    prepare();
    control->set("cover", true);
    obs.model()->items_of(SCENE, cover()).at(0)->transform["positionX"] = 0.5;
    obs.clear_requests();
    // The night screen is already visible here, yet asking to show it is still checked; the
    // present state does not short-cut the placement check.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { control->set("cover", true); },
                                         "Заставка смещена или обрезана. Автоматика не включена"));
    EXPECT_TRUE(writes().empty());
    // Hiding skips the placement check. Otherwise a night screen moved while it was visible could
    // not be taken off the air through set().
    control->set("cover", false);
    EXPECT_EQ(writes(), std::vector<std::string>{"SetSceneItemEnabled"});
    EXPECT_FALSE(obs.model()->items_of(SCENE, cover()).at(0)->enabled);
}

TEST_F(ControlObsTest, TheWriteGuardRefusesWhileAnotherSceneIsOnAirAndRunsTheCallersCheck) {
    prepare();
    obs.model()->program_scene = OTHER_SCENE;
    for (const char* key : {"muted", "grayscale", "cover"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(
            fails_with<RuntimeError>([&] { control->set(key, true, {}, true); }, "В эфире другая сцена. Авто ожидает"));
    }
    EXPECT_TRUE(writes().empty());

    obs.model()->program_scene = SCENE;
    int checks = 0;
    // The prepared scene is back on air, so the guard passes and the caller's check runs, once per
    // write.
    control->set(
        "muted", true, [&] { ++checks; }, true);
    EXPECT_EQ(checks, 1);
    // An exception from the caller's check reaches the caller unchanged and stops the write.
    EXPECT_TRUE(
        fails_with<RuntimeError>([&] { control->set("grayscale", true, [] { throw RuntimeError("stop"); }); }, "stop"));
    // Covers the whole test: of five attempts, the mute that passed both the guard and the
    // caller's check is the one that wrote.
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputMute"});
}

// ---- resume and recovery ------------------------------------------------------------------------

TEST_F(ControlObsTest, ResumeRebindsWithoutWritingAndPutsBackOnFailure) {
    const ControlBinding saved = prepare();
    connect();  // a new run: nothing bound
    // Resuming repeats the checks and returns the snapshot, so the caller learns the present state
    // without a second call.
    const json snapshot = control->resume(saved);
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(snapshot["cover"]);
    ASSERT_TRUE(control->binding());
    EXPECT_EQ(canonical_json(control->binding()->to_json()), canonical_json(saved.to_json()));

    ControlBinding stale = saved;
    // A well-formed UUID that no source in the model has, as if the camera had been recreated
    // since the record was saved.
    stale.inputs[CAMERA] = "00000000-0000-4000-8000-999999999999";
    EXPECT_TRUE(fails_with<RuntimeError>([&] { control->resume(stale); },
                                         "Камера или микрофон заменены в OBS. Подготовьте управление заново"));
    // The failed resume puts back the binding that was in force before it, instead of leaving none
    // or the stale one.
    EXPECT_EQ(canonical_json(control->binding()->to_json()), canonical_json(saved.to_json()));

    // The unary plus turns each lambda into a plain function pointer. Two lambdas have two
    // different types, and the braced list needs a single one.
    for (auto change : {+[](ControlBinding& b) { b.owner = "another installation"; },
                        +[](ControlBinding& b) { b.cards = "Ravelto — плашки 00000000"; }}) {
        ControlBinding foreign = saved;
        change(foreign);
        obs.clear_requests();
        EXPECT_TRUE(fails_with<RuntimeError>([&] { control->resume(foreign); },
                                             "Прежние источники принадлежат другой программе. Эфир сохранён"));
        // Recovery applies the same ownership test as resume, so a foreign record cannot get in by
        // the other way.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { control->recovery(foreign); },
                                             "Прежние источники принадлежат другой программе. Эфир сохранён"));
        // The record itself shows that it is foreign, through its owner or its cards name, so OBS
        // is not asked at all.
        EXPECT_TRUE(obs.requests().empty());
    }
}

TEST_F(ControlObsTest, TheBindingRoundTripsThroughItsJsonForm) {
    const ControlBinding binding = prepare();
    // Goes through written text, not just a json value, because a saved binding has to survive
    // being stored and parsed again.
    const ControlBinding back = ControlBinding::from_json(parse_json(write_json(binding.to_json(), JsonStyle{})));
    EXPECT_EQ(canonical_json(back.to_json()), canonical_json(binding.to_json()));
    json broken = binding.to_json();
    // The key is present but holds an array where names must map to UUIDs. A wrong type and a
    // missing key both end in ValueError.
    broken["inputs"] = json::array();
    EXPECT_THROW(ControlBinding::from_json(broken), ValueError);
    broken = binding.to_json();
    // The scene's UUID is required; a record without it is refused instead of being bound by name
    // alone.
    broken.erase("sceneUuid");
    EXPECT_THROW(ControlBinding::from_json(broken), ValueError);
}

}  // namespace
}  // namespace lumarest
