/*
 * Exercises repair_owned_cover, which checks the night screen in the prepared scene and writes to
 * OBS only what is wrong with it. The fixture's constructor prepares a scene, a test spoils one
 * aspect of it in the fake OBS model, and the repair then runs through the `reads` object.
 * Assertions look at the recorded write requests, in order, and at the model they leave behind.
 * The rule running through the cases is that only a hidden night screen may be changed, since
 * changes to a visible one would show on air.
 */
#include <gtest/gtest.h>

#include "control/control_fixture.h"
#include "control/cover_repair.h"
#include "core/errors.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

using testing::CAMERA;
using testing::ControlFixture;
using testing::fails_with;
using testing::FakeObsModel;
using testing::OTHER_SCENE;
using testing::SCENE;
using Fault = testing::FakeObsServer::Fault;

class CoverRepairTest : public ControlFixture {
protected:
    CoverRepairTest() { prepare(); }
    // `change` applied to the night screen's single item.
    void change_cover(const std::function<void(testing::FakeObsItem&)>& change) {
        // at(0) throws if the scene holds no night screen item, so a test cannot go on with a
        // spoiling step that changed nothing.
        auto model = obs.model();
        change(*model->items_of(SCENE, cover()).at(0));
    }
    std::string hide_text() const {
        return "Скройте «" + cover() + "» значком глаза в OBS, затем подготовьте управление";
    }
};

// The baseline for the other cases: requests are not cleared first, so preparation itself must
// also leave no recorded writes.
TEST_F(CoverRepairTest, ACorrectNightScreenNeedsNoWrite) {
    repair_owned_cover(*reads);
    EXPECT_TRUE(writes().empty());
}

TEST_F(CoverRepairTest, AMisplacedHiddenNightScreenIsPutBackUnderTheArtwork) {
    ASSERT_TRUE(control->prepare_artwork(picture("club")));
    {
        auto model = obs.model();
        auto& items = model->scene(SCENE)->items;
        // The night screen dragged to the bottom, moved, turned and cropped by hand.
        auto night = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.source == cover(); });
        // The whole transform is replaced by four fields, so the repair cannot rely on the others
        // being there. This comes before the rotate, after which `night` points at a different
        // item.
        night->transform = json{{"positionX", 12.0}, {"rotation", 3.0}, {"cropLeft", 4}, {"alignment", 0}};
        // Moves that one item to index 0 and shifts those below it up by one: camera, cards, night
        // screen, artwork becomes night screen, camera, cards, artwork.
        std::rotate(items.begin(), night, night + 1);
    }
    obs.clear_requests();
    repair_owned_cover(*reads);
    EXPECT_EQ(writes(), (std::vector<std::string>{"SetSceneItemTransform", "SetSceneItemIndex"}));
    EXPECT_EQ(order(), (std::vector<std::string>{CAMERA, cards(), cover(), artwork()}));
    EXPECT_NO_THROW(reads->validate_cover());
    const auto requests = obs.requests();
    const auto written =
        std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.type == "SetSceneItemTransform"; });
    // Every placement field is written, including ones the hand change left out such as scale and
    // bounds, so the result does not depend on what was there before.
    EXPECT_EQ(canonical_json(written->data["sceneItemTransform"]),
              canonical_json(json{{"positionX", 0.0},
                                  {"positionY", 0.0},
                                  {"scaleX", 1.0},
                                  {"scaleY", 1.0},
                                  {"rotation", 0.0},
                                  {"cropLeft", 0},
                                  {"cropRight", 0},
                                  {"cropTop", 0},
                                  {"cropBottom", 0},
                                  {"boundsType", "OBS_BOUNDS_NONE"},
                                  {"alignment", 5}}));
    control->artwork().validate();
    EXPECT_TRUE(control->artwork_ready());
}

TEST_F(CoverRepairTest, AVisibleNightScreenIsNeverRepaired) {
    change_cover([](auto& item) {
        item.enabled = true;
        item.transform["positionX"] = 7.0;
    });
    obs.clear_requests();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { repair_owned_cover(*reads); }, hide_text()));
    EXPECT_TRUE(writes().empty());
    // The hand-set position survives: the refusal comes before any write, not after a partial
    // repair.
    change_cover([](auto& item) { EXPECT_EQ(item.transform["positionX"], 7.0); });
}

TEST_F(CoverRepairTest, TheHiddenStateIsCheckedBeforeEveryWrite) {
    obs.model()->input(cover())->settings["width"] = 1280;
    // The operator shows the night screen right after the size was written.
    obs.on_request("SetInputSettings",
                   [this](FakeObsModel& m, const json&) { m.items_of(SCENE, cover()).at(0)->enabled = true; });
    // With the item still hidden a size repair goes on to write the transform. Here the hook shows
    // the item during the first write, so the next check stops the repair with the size already
    // corrected to 1920.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { repair_owned_cover(*reads); }, hide_text()));
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    EXPECT_EQ(obs.model()->input(cover())->settings["width"], 1920);
}

TEST_F(CoverRepairTest, AWrongSizeIsCorrectedOnlyWhileThePreparedSceneIsOnAir) {
    obs.model()->input(cover())->settings["height"] = 720;
    // The height is wrong, but the other scene on program must stop the repair before it writes,
    // and only switching back lets the same repair through.
    obs.model()->program_scene = OTHER_SCENE;
    EXPECT_TRUE(fails_with<RuntimeError>([&] { repair_owned_cover(*reads); },
                                         "Выберите текущую сцену эфира для восстановления ночного экрана"));
    EXPECT_TRUE(writes().empty());

    obs.model()->program_scene = SCENE;
    repair_owned_cover(*reads);
    EXPECT_EQ(writes(), (std::vector<std::string>{"SetInputSettings", "SetSceneItemTransform"}));
    const json settings = obs.model()->input(cover())->settings;
    EXPECT_EQ(settings["height"], 1080);
    EXPECT_TRUE(is_night_color(settings["color"]));  // written with overlay: the rest stays
}

TEST_F(CoverRepairTest, ANightScreenTakenOutOfTheSceneIsAddedBackHidden) {
    {
        auto model = obs.model();
        // Only the scene item goes; the input stays, which is why a single CreateSceneItem is
        // enough and no input is created.
        model->remove_item(SCENE, model->items_of(SCENE, cover()).at(0)->id);
    }
    obs.clear_requests();
    repair_owned_cover(*reads);
    EXPECT_EQ(writes(), std::vector<std::string>{"CreateSceneItem"});
    const auto items = obs.model()->items_of(SCENE, cover());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0]->enabled);
}

TEST_F(CoverRepairTest, TwoNightScreenItemsAreRefused) {
    obs.model()->add_item(SCENE, cover(), false);
    obs.clear_requests();
    EXPECT_TRUE(fails_with<RuntimeError>([&] { repair_owned_cover(*reads); },
                                         "В сцене несколько наших ночных экранов. Оставьте один"));
    EXPECT_TRUE(writes().empty());
}

// A dropped connection says nothing about the placement, so it must surface as ObsUnavailable.
// Treating it as a failed check would start a rewrite.
TEST_F(CoverRepairTest, ALostConnectionIsNotTakenForAMisplacedNightScreen) {
    obs.fault("GetSceneItemTransform", Fault::drop, 0, 1);
    EXPECT_THROW(repair_owned_cover(*reads), ObsUnavailable);
    EXPECT_TRUE(writes().empty());
}

TEST_F(CoverRepairTest, AnOBSRefusalDuringTheCheckLeadsToARepair) {
    // The check's order read is refused once: the placement is written again, harmlessly hidden.
    obs.fault("GetSceneItemIndex", Fault::reject, 702, 1);
    repair_owned_cover(*reads);
    // The order was right all along, so once the single refusal is used up no SetSceneItemIndex
    // follows.
    EXPECT_EQ(writes(), std::vector<std::string>{"SetSceneItemTransform"});
    EXPECT_NO_THROW(reads->validate_cover());
}

}  // namespace
}  // namespace lumarest
