/*
 * Checks what may still be undone in OBS through a saved binding when its objects may have been
 * changed or deleted since. The fixture builds a night in the fake OBS model, and the tests then
 * damage the model or inject a refused request before they use the adapter. They compare three
 * views of it: what snapshot() reads, what allowed() and can_restore() permit, and what set()
 * really sends. The recorded requests are cleared whenever an adapter is handed out, so writes()
 * shows only what the test caused after that.
 */
#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

using testing::CAMERA;
using testing::ControlFixture;
using testing::fails_with;
using testing::FakeObsModel;
using testing::MICROPHONE;
using testing::OTHER_SCENE;
using testing::SCENE;
using Fault = testing::FakeObsServer::Fault;

// Text of the RuntimeError from set(), both when an object no longer matches the binding and when
// a hidden cover or artwork is asked to be shown.
constexpr const char* REFUSED = "Источник изменён или удалён. Остальные настройки сохранены";
// The order matters to the tests: the loop that restores the day expects its writes in this
// sequence, one for each key.
constexpr const char* MANAGED[] = {"muted", "cover", "artwork", "grayscale"};

// A prepared night, as the journal's day state would have to undo it: microphone muted at half
// volume, night screen and artwork shown, filter on, another scene on air.
class RestorationTest : public ControlFixture {
protected:
    // The artwork must be prepared before the model is edited, because at(0) throws if the scene
    // has no item for it yet.
    RestorationTest() {
        binding = prepare();
        if (!control->prepare_artwork(picture("club"))) throw std::runtime_error("no artwork");
        auto model = obs.model();
        model->input(MICROPHONE)->muted = true;
        model->input(MICROPHONE)->volume_mul = 0.5;
        model->items_of(SCENE, cover()).at(0)->enabled = true;
        model->items_of(SCENE, artwork()).at(0)->enabled = true;
        model->scene(SCENE)->filters.at(0).enabled = true;
        model->program_scene = OTHER_SCENE;
    }
    // Requests are cleared after the adapter is constructed, so that none sent by the constructor
    // can be counted against the test.
    RestorationAdapter restoration() {
        RestorationAdapter restoring(*adapter, binding);
        obs.clear_requests();
        return restoring;
    }
    // Holds exactly the four managed keys, so comparing it with allowed() also fails on a missing
    // or an additional key.
    std::map<std::string, bool> allowed_all(bool value) const {
        return {{"muted", value}, {"cover", value}, {"artwork", value}, {"grayscale", value}};
    }

    ControlBinding binding;
};

TEST_F(RestorationTest, ObservesAnIntactNightAndMayOnlyHideWhatItShows) {
    auto day = restoration();
    // The texts of the whole objects are compared, so a property added to or dropped from the
    // snapshot fails here too.
    EXPECT_EQ(canonical_json(day.snapshot()), canonical_json(json{{"muted", true},
                                                                  {"volume", 0.5},
                                                                  {"cover", true},
                                                                  {"artwork", true},
                                                                  {"grayscale", true},
                                                                  {"camera", true},
                                                                  {"cards", false},
                                                                  {"program", OTHER_SCENE}}));
    // Taking a snapshot must only read.
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(day.allowed(), allowed_all(true));
    struct Case {
        const char* key;
        bool value;
        bool allowed;
    };
    // The mute and the filter may go either way, while the cover and the artwork may only be
    // switched off. The camera is refused although the snapshot reports it, since it is not a
    // managed property.
    const Case cases[] = {{"muted", true, true},      {"muted", false, true},   {"grayscale", true, true},
                          {"grayscale", false, true}, {"cover", false, true},   {"cover", true, false},
                          {"artwork", false, true},   {"artwork", true, false}, {"camera", false, false}};
    for (const auto& c : cases) EXPECT_EQ(day.can_restore(c.key, c.value), c.allowed) << c.key << " " << c.value;
}

// Some of these keys do appear in the snapshot, yet being readable does not make them writable.
// "Muted" shows that the match is case-sensitive.
TEST_F(RestorationTest, AKeyThatNamesNoManagedPropertyIsRefusedBeforeAnyRequest) {
    auto day = restoration();
    for (const char* key : {"camera", "cards", "volume", "program", "Muted", ""}) {
        SCOPED_TRACE(std::string("key \"") + key + "\"");
        obs.clear_requests();
        // An unmanaged key gives ValueError, unlike the RuntimeError for a managed property that
        // cannot be restored.
        EXPECT_TRUE(fails_with<ValueError>([&] { day.set(key, false); }, "Управление этим свойством не разрешено"));
        EXPECT_TRUE(obs.requests().empty());
    }
}

TEST_F(RestorationTest, RestoresTheDayWhileAnotherSceneIsOnAir) {
    auto day = restoration();
    int checks = 0;
    // No snapshot() is taken first, so set() has to work without one.
    for (const char* key : MANAGED)
        day.set(
            key, false, [&] { ++checks; }, true);
    // The callback ran once for each of the four keys.
    EXPECT_EQ(checks, 4);
    // The two equal entries in the middle are the cover and the artwork, which are both scene
    // items.
    EXPECT_EQ(writes(), (std::vector<std::string>{"SetInputMute", "SetSceneItemEnabled", "SetSceneItemEnabled",
                                                  "SetSourceFilterEnabled"}));
    const json after = day.snapshot();
    for (const char* key : MANAGED) EXPECT_FALSE(after[key]) << key;

    obs.clear_requests();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { day.set("cover", true); }, REFUSED));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { day.set("artwork", true); }, REFUSED));
    // Muting is permitted in itself, so only the callback stops it. Its exception must reach the
    // caller, and it must run before the write, or writes() below would not be empty.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { day.set("muted", true, [] { throw RuntimeError("stop"); }); }, "stop"));
    EXPECT_TRUE(writes().empty());
}

TEST_F(RestorationTest, WhatWasReplacedOrDeletedIsSkippedAndTheRestRestored) {
    struct Case {
        const char* name;
        // Damages the finished night; `allowed` then lists which properties must remain restorable
        // after it.
        std::function<void(FakeObsModel&, const ControlBinding&, const std::string& artwork)> change;
        std::map<std::string, bool> allowed;
    };
    const Case cases[] = {
        {"the microphone replaced under its name",
         [](FakeObsModel& m, const ControlBinding&, const std::string&) {
             // The new microphone has the same name and is muted as well, so only a check of more
             // than the name can tell it from the bound one.
             m.remove_input(MICROPHONE);
             m.add_input(MICROPHONE, "pulse_input_capture").muted = true;
         },
         {{"muted", false}, {"cover", true}, {"artwork", true}, {"grayscale", true}}},
        {"the night screen deleted",
         [](FakeObsModel& m, const ControlBinding& b, const std::string&) { m.remove_input(b.cover); },
         {{"muted", true}, {"cover", false}, {"artwork", true}, {"grayscale", true}}},
        {"the night screen's marker removed",
         [](FakeObsModel& m, const ControlBinding& b, const std::string&) {
             // Without the owner key in its settings the cover no longer counts as the bound
             // object, even though its name and item are intact.
             m.input(b.cover)->settings.erase(CONTROL_OWNER_KEY);
         },
         {{"muted", true}, {"cover", false}, {"artwork", true}, {"grayscale", true}}},
        {"the artwork given a second item",
         [](FakeObsModel& m, const ControlBinding&, const std::string& artwork) { m.add_item(SCENE, artwork); },
         {{"muted", true}, {"cover", true}, {"artwork", false}, {"grayscale", true}}},
        {"the filter made by hand",
         [](FakeObsModel& m, const ControlBinding&, const std::string&) {
             // One changed setting is enough to make the filter unusable, though its name is still
             // the same.
             m.scene(SCENE)->filters.at(0).settings["saturation"] = 0.0;
         },
         {{"muted", true}, {"cover", true}, {"artwork", true}, {"grayscale", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh model, or the damage of the case before would carry over. The
        // binding is taken again from the new objects before the adapter is built on it.
        reset_model();
        binding = prepare();
        ASSERT_TRUE(control->prepare_artwork(picture("club")));
        {
            auto model = obs.model();
            model->input(MICROPHONE)->muted = true;
            model->items_of(SCENE, cover()).at(0)->enabled = true;
            model->scene(SCENE)->filters.at(0).enabled = true;
            // Applied last, so that it hits a night that is already complete.
            c.change(*model, binding, artwork());
        }
        auto day = restoration();
        day.snapshot();
        EXPECT_EQ(day.allowed(), c.allowed);
        // One refused key must not stop the others: each permitted key is set and each remaining
        // one has to throw, within the same pass.
        for (const char* key : MANAGED) {
            if (day.can_restore(key, false))
                day.set(key, false);
            else
                EXPECT_TRUE(fails_with<RuntimeError>([&] { day.set(key, false); }, REFUSED)) << key;
        }
        const json after = day.snapshot();
        for (const char* key : MANAGED) {
            // Refused keys are left out, because nothing was written for them and their value
            // proves nothing.
            if (c.allowed.at(key)) {
                EXPECT_FALSE(after[key]) << key;
            }
        }
    }
}

// A new UUID on the scene is enough to disable everything, even the microphone, which was not
// touched itself.
TEST_F(RestorationTest, ASceneRecreatedUnderItsNameMakesNothingUsable) {
    {
        auto model = obs.model();
        model->scene(SCENE)->uuid = model->make_uuid();
    }
    auto day = restoration();
    // The model still has the microphone muted at 0.5, but the snapshot gives false and 1.0:
    // unusable objects are reported with neutral values. Only the program scene is still the real
    // one.
    EXPECT_EQ(canonical_json(day.snapshot()), canonical_json(json{{"muted", false},
                                                                  {"volume", 1.0},
                                                                  {"cover", false},
                                                                  {"artwork", false},
                                                                  {"grayscale", false},
                                                                  {"camera", false},
                                                                  {"cards", false},
                                                                  {"program", OTHER_SCENE}}));
    EXPECT_EQ(day.allowed(), allowed_all(false));
    // Even switching off is refused here, which an intact binding would permit.
    for (const char* key : MANAGED)
        for (bool value : {false, true}) EXPECT_TRUE(fails_with<RuntimeError>([&] { day.set(key, value); }, REFUSED));
    EXPECT_TRUE(writes().empty());
}

TEST_F(RestorationTest, AMicrophoneThatVanishesWhileBeingReadIsNotRestored) {
    // The refusal comes between two reads of the same microphone: its mute has been read, its
    // volume has not.
    obs.fault("GetInputVolume", Fault::reject, 600, 1);
    auto day = restoration();
    const json snapshot = day.snapshot();
    EXPECT_FALSE(day.allowed().at("muted"));
    EXPECT_TRUE(snapshot["muted"]);  // read before the refusal
    // The model has 0.5, so 1.0 is the value used when the volume could not be read.
    EXPECT_EQ(snapshot["volume"], 1.0);

    obs.fault("GetInputMute", Fault::reject, 604, 1);
    // Not every refusal is taken as a vanished source: this code makes the whole snapshot fail,
    // where the 600 above only ruled out the microphone.
    EXPECT_TRUE(fails_with<ObsRequestError>([&] { day.snapshot(); },
                                            "OBS отклонил GetInputMute: 604 — источник «Микрофон судьи»"));
}

TEST_F(RestorationTest, SettingsOfAMissingInputAreNone) {
    auto day = restoration();
    EXPECT_FALSE(day.settings("Нет такого"));
    ASSERT_TRUE(day.settings(CAMERA));
    // Another refusal must throw, so that a failed read is not mistaken for a missing input.
    obs.fault("GetInputSettings", Fault::reject, 702, 1);
    EXPECT_THROW(day.settings(CAMERA), ObsRequestError);
}

}  // namespace
}  // namespace lumarest
