/*
 * Runs ControlArtwork, which manages our one club picture in a scene, against a fake OBS. A
 * typical test writes a picture into the cache folder, calls configure to create or re-point the
 * source, changes the fake's model as an operator would, and then calls validate, restore_top or
 * set. The outcome is read from ready, binding and the recorded requests. The record keeps
 * growing, so obs.clear_requests comes before a step whose writes are to be checked on their own.
 */
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "control/control_artwork.h"

#include "control/artwork_cache.h"
#include "control/control_fixture.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/sha256.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

namespace fs = std::filesystem;
using testing::ControlFixture;
using testing::fails_with;
using testing::SCENE;

// Expected refusal texts: a message reworded in ControlArtwork has to be changed here too.
constexpr const char* NOT_ACCEPTABLE = "Недопустимый файл заставки клуба";
constexpr const char* DAMAGED = "Файл заставки клуба повреждён";
constexpr const char* NOT_OURS = "Источник заставки не принадлежит программе";
constexpr const char* TWO_ITEMS = "В сцене несколько наших заставок клуба. Режим Ручной";

class ControlArtworkTest : public ControlFixture {
protected:
    ControlArtworkTest() {
        // The layer is built on the adapter, which exists only after connect().
        connect();
        layer = std::make_unique<ControlArtwork>(*adapter);
    }
    // In these tests the result is true when configure wrote something and false when it left OBS
    // as it was; refusals arrive as exceptions.
    bool configure(const std::optional<fs::path>& file, bool allow_visible = false,
                   const ControlArtwork::BeforeWrite& before_write = {}) {
        return layer->configure(SCENE, owner(), file, allow_visible, before_write);
    }
    // Reads the fake's model directly, so no request is recorded. The source must exist already.
    json settings() { return obs.model()->input(artwork())->settings; }
    json transform() { return obs.model()->items_of(SCENE, artwork()).at(0)->transform; }
    // Changes the model behind the layer's back, as an operator would in OBS, so the move never
    // shows up in writes().
    void move_picture(const char* key, double value) {
        obs.model()->items_of(SCENE, artwork()).at(0)->transform[key] = value;
    }

    // Destroyed before the adapter it uses, because members of a derived class go before those of
    // its base.
    std::unique_ptr<ControlArtwork> layer;
};

// ---- validate_file ------------------------------------------------------------------------------

TEST_F(ControlArtworkTest, AcceptsOnlyCachePicturesNamedByTheirDigest) {
    const fs::path cache = root / ArtworkCache::DIRECTORY;
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(cache);
    fs::create_directories(elsewhere);
    // Returns the path, so that a row of the table can create its file and name it in one
    // expression.
    const auto write = [](const fs::path& path, const std::string& bytes) {
        replace_file(path, bytes);
        return path;
    };
    const std::string bytes = "\xFF\xD8\xFF picture";
    const std::string digest = sha256_hex(bytes);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both strings are stored under their true digests, so size alone separates them. They are not
    // JPEG data, and the first is still accepted: validate_file goes by place, name, size and
    // digest.
    const std::string at_limit(std::size_t(ArtworkCache::LIMIT), 'x');
    const std::string over_limit(std::size_t(ArtworkCache::LIMIT) + 1, 'x');
    const fs::path linked = cache / (sha256_hex("linked") + ".jpg");
    // The link and its target carry the digest of the bytes they lead to, so the refusal comes
    // from the link and not from the name or the content.
    fs::create_symlink(write(elsewhere / (sha256_hex("linked") + ".jpg"), "linked"), linked);
    fs::create_directory_symlink(cache, root / "cache-link");

    struct Case {
        const char* name;
        fs::path file;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {"a picture of the cache", write(cache / (digest + ".jpg"), bytes), nullptr},
        {"exactly the size limit", write(cache / (sha256_hex(at_limit) + ".jpg"), at_limit), nullptr},
        {"the cache reached through a linked folder", root / "cache-link" / (digest + ".jpg"), nullptr},
        {"one byte over the limit", write(cache / (sha256_hex(over_limit) + ".jpg"), over_limit), DAMAGED},
        {"another digest", write(cache / (sha256_hex("other") + ".jpg"), bytes), DAMAGED},
        {"upper-case digest", write(cache / (upper + ".jpg"), bytes), NOT_ACCEPTABLE},
        {"another extension", write(cache / (digest + ".png"), bytes), NOT_ACCEPTABLE},
        {"outside the cache", write(elsewhere / (digest + ".jpg"), bytes), NOT_ACCEPTABLE},
        {"a symbolic link", linked, NOT_ACCEPTABLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal) {
            EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->validate_file(c.file); }, c.refusal));
        } else {
            // The result is always built on the real folder: the row that goes through cache-link
            // returns the same path as the direct one.
            EXPECT_EQ(layer->validate_file(c.file), fs::canonical(cache) / c.file.filename());
        }
    }
    // A well-formed name without a file gives the file system's own error, not one of the refusals
    // above.
    EXPECT_THROW(layer->validate_file(cache / (sha256_hex("absent") + ".jpg")), fs::filesystem_error);
}

// ---- configure ----------------------------------------------------------------------------------

TEST_F(ControlArtworkTest, CreatesTheSourceHiddenAndFillingTheFrame) {
    const auto file = picture("night picture");
    EXPECT_TRUE(configure(file));
    // One request creates the source and a second lays it out. The tests of a vetoed write below
    // depend on this order.
    EXPECT_EQ(writes(), (std::vector<std::string>{"CreateInput", "SetSceneItemTransform"}));
    const std::string path = path_to_utf8(fs::canonical(file));
    EXPECT_EQ(canonical_json(settings()),
              canonical_json(json{{"file", path}, {"unload", false}, {CONTROL_OWNER_KEY, owner()}}));
    EXPECT_EQ(obs.model()->input(artwork())->kind, IMAGE_KIND);
    // Configuring never shows a new picture; that takes a separate set(true).
    EXPECT_FALSE(obs.model()->items_of(SCENE, artwork()).at(0)->enabled);
    const json placed = transform();
    EXPECT_EQ(placed["boundsType"], "OBS_BOUNDS_SCALE_INNER");
    EXPECT_EQ(placed["boundsWidth"], 1920);
    EXPECT_EQ(placed["boundsHeight"], 1080);
    EXPECT_EQ(placed["alignment"], 5);
    ASSERT_TRUE(layer->binding());
    EXPECT_EQ(layer->binding()->file, path);
    EXPECT_EQ(layer->binding()->digest, sha256_hex("night picture"));
    EXPECT_TRUE(layer->ready());

    obs.clear_requests();
    // Repeating the call with the same file writes nothing, so it can be made again and again
    // without disturbing OBS.
    EXPECT_FALSE(configure(file));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(layer->ready());
}

TEST_F(ControlArtworkTest, AVisiblePictureIsSwappedOnlyWhenAllowedAndKeepsItsPlacement) {
    const auto first = picture("standby");
    const auto second = picture("night");
    ASSERT_TRUE(configure(first));
    layer->set(true);
    // A value no layout would choose, so a later reset of the placement would be noticed.
    move_picture("positionX", 40.0);
    obs.clear_requests();

    // Without permission the swap is put off rather than refused: the result is false, nothing is
    // thrown and the old file stays on screen.
    EXPECT_FALSE(configure(second));
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(settings()["file"], path_to_utf8(fs::canonical(first)));

    EXPECT_TRUE(configure(second, true));
    // Only the settings are written. A transform request here would undo the operator's move to
    // 40.
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    EXPECT_EQ(settings()["file"], path_to_utf8(fs::canonical(second)));
    EXPECT_EQ(transform()["positionX"], 40.0);
    EXPECT_FALSE(layer->ready());  // re-pointed in place, and the operator had moved it
}

TEST_F(ControlArtworkTest, NeverWritesASourceThatIsNotOurs) {
    struct Case {
        const char* name;
        const char* kind;
        json settings;
    };
    // The "?" is replaced by owner() in the loop, so the third source has the right owner and is
    // refused for its kind alone.
    const Case cases[] = {
        {"no owner key", IMAGE_KIND, json{{"file", "/tmp/x.jpg"}}},
        {"another owner", IMAGE_KIND, json{{CONTROL_OWNER_KEY, "someone else"}}},
        {"another kind", "color_source_v3", json{{CONTROL_OWNER_KEY, "?"}}},
    };
    const auto file = picture("picture");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto model = obs.model();
            // Takes away the source of the previous row, since each row adds one under the same
            // name.
            model->remove_input(artwork());
            json settings = c.settings;
            if (settings[CONTROL_OWNER_KEY] == "?") settings[CONTROL_OWNER_KEY] = owner();
            model->add_input(artwork(), c.kind, settings);
            model->add_item(SCENE, artwork(), false);
        }
        obs.clear_requests();
        EXPECT_TRUE(fails_with<RuntimeError>([&] { configure(file); }, NOT_OURS));
        // attach follows the same ownership rule as configure, although it only adopts a source
        // and writes nothing.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->attach(SCENE, owner()); }, NOT_OURS));
        EXPECT_TRUE(writes().empty());
        EXPECT_FALSE(layer->binding());
    }
}

TEST_F(ControlArtworkTest, AnInputWithoutItemInTheSceneIsRepointedButNotAdded) {
    {
        auto model = obs.model();
        model->add_input(artwork(), IMAGE_KIND, json{{CONTROL_OWNER_KEY, owner()}});
        // The source exists and is ours, but its only item is in the other scene.
        model->add_item(testing::OTHER_SCENE, artwork());
    }
    EXPECT_TRUE(fails_with<RuntimeError>([&] { configure(picture("p")); },
                                         "Добавьте нашу заставку клуба в выбранную сцену как существующий источник"));
    // The file is set before the missing item is reported, so this call both writes and throws. No
    // item is created in the chosen scene.
    EXPECT_EQ(writes(), std::vector<std::string>{"SetInputSettings"});
    EXPECT_TRUE(layer->binding());  // the next validation reports the missing item again
    EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->validate(); },
                                         "Заставка клуба удалена из сцены. Подготовьте управление снова"));
}

TEST_F(ControlArtworkTest, WithoutImageSourcesOrWithoutAFileTheLayerIsDeselected) {
    const auto file = picture("p");
    ASSERT_TRUE(configure(file));
    EXPECT_TRUE(layer->selected());
    obs.clear_requests();
    EXPECT_FALSE(configure(std::nullopt));
    EXPECT_FALSE(layer->selected());
    // Checks all requests and not just the writes: deselecting does not even read from OBS, and
    // the source stays there untouched.
    EXPECT_TRUE(obs.requests().empty());

    ControlArtwork fresh(*adapter);
    // An OBS that does not offer image sources is not an error: configure returns false and the
    // layer stays unselected.
    obs.omit_input_kind(IMAGE_KIND);
    EXPECT_FALSE(fresh.configure(SCENE, owner(), picture("q")));
    EXPECT_FALSE(fresh.selected());
    EXPECT_TRUE(writes().empty());
}

TEST_F(ControlArtworkTest, BeforeWriteRunsBeforeEveryWriteAndCanVetoIt) {
    int calls = 0;
    EXPECT_TRUE(configure(picture("p"), false, [&] { ++calls; }));
    EXPECT_EQ(calls, 2);  // CreateInput and SetSceneItemTransform

    obs.clear_requests();
    const auto veto = [] { throw RuntimeError("vetoed"); };
    EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->set(true, veto); }, "vetoed"));
    // The swap is allowed here, so the veto is the only thing that stops it. The exception reaches
    // the caller and the request is not sent.
    EXPECT_TRUE(fails_with<RuntimeError>([&] { configure(picture("q"), true, veto); }, "vetoed"));
    EXPECT_TRUE(writes().empty());
}

TEST_F(ControlArtworkTest, ACreatedPictureWhoseLayoutWasVetoedIsLaidOutByTheNextConfigure) {
    int calls = 0;
    // Call 1 comes before CreateInput and passes; call 2 comes before SetSceneItemTransform and
    // throws. The source is left in the scene without its layout.
    const auto veto_second = [&] {
        if (++calls == 2) throw RuntimeError("vetoed");
    };
    EXPECT_TRUE(fails_with<RuntimeError>([&] { configure(picture("p"), false, veto_second); }, "vetoed"));
    EXPECT_EQ(writes(), std::vector<std::string>{"CreateInput"});
    EXPECT_FALSE(layer->ready());

    obs.clear_requests();
    EXPECT_TRUE(configure(picture("q")));
    // Re-pointing normally leaves the placement alone, as with the visible picture above. Here the
    // layout was never finished, so it is written as well.
    EXPECT_EQ(writes(), (std::vector<std::string>{"SetInputSettings", "SetSceneItemTransform"}));
    EXPECT_EQ(transform()["boundsType"], "OBS_BOUNDS_SCALE_INNER");
    EXPECT_TRUE(layer->ready());
}

// ---- validate, restore_top, set -----------------------------------------------------------------

TEST_F(ControlArtworkTest, APictureMovedBeyondTheToleranceIsNotReady) {
    struct Case {
        const char* key;
        double value;
        bool ready;
    };
    // The tolerance takes in 0.01 and ends before 0.02, in both directions: a width of 1920.01 is
    // off by 0.01 and passes, a height of 1079.98 is off by 0.02 and fails.
    const Case cases[] = {
        {"positionX", 0.01, true},      {"positionX", 0.02, false},       {"positionY", -0.02, false},
        {"boundsWidth", 1920.01, true}, {"boundsHeight", 1079.98, false}, {"rotation", 0.5, false},
        {"cropLeft", 1, false},
    };
    ASSERT_TRUE(configure(picture("p")));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
        // Put back at the end of the round, so that each row moves one value away from a correct
        // layout.
        const json saved = transform();
        move_picture(c.key, c.value);
        // A moved picture does not make validate throw; it only shows in ready.
        layer->validate();
        EXPECT_EQ(layer->ready(), c.ready);
        // Placement and order are judged separately: a picture out of place can still be the top
        // one.
        EXPECT_TRUE(layer->top_valid());
        obs.model()->items_of(SCENE, artwork()).at(0)->transform = saved;
    }
    obs.model()->items_of(SCENE, artwork()).at(0)->transform["boundsType"] = "OBS_BOUNDS_NONE";
    layer->validate();
    EXPECT_FALSE(layer->layout_valid());
}

TEST_F(ControlArtworkTest, ACoveredPictureIsRaisedOnlyWhileItFillsTheFrame) {
    ASSERT_TRUE(configure(picture("p")));
    // Adds a second item for the camera above the picture. The placement is still right, so only
    // the order fails.
    obs.model()->add_item(SCENE, testing::CAMERA);
    layer->validate();
    EXPECT_TRUE(layer->layout_valid());
    EXPECT_FALSE(layer->top_valid());
    EXPECT_FALSE(layer->ready());

    move_picture("positionX", 5.0);
    obs.clear_requests();
    // The picture is still covered, but at position 5 it no longer counts as filling the frame, so
    // it is not raised.
    layer->restore_top();
    EXPECT_TRUE(writes().empty());  // moved by the operator: left where it is

    move_picture("positionX", 0.0);
    layer->restore_top();
    EXPECT_EQ(writes(), std::vector<std::string>{"SetSceneItemIndex"});
    // The order lists the bottom source first, so the last one is on top.
    EXPECT_EQ(order().back(), artwork());
    EXPECT_TRUE(layer->ready());
}

TEST_F(ControlArtworkTest, ValidationFailsWhenThePictureWasRemovedOrChanged) {
    struct Case {
        const char* name;
        // The name is passed in because it depends on the owner.
        std::function<void(testing::FakeObsModel&, const std::string& name)> change;
        const char* refusal;
    };
    // The "second item" row has to stay last: the checks after the loop use the two items it
    // leaves in the scene.
    const Case cases[] = {
        {"item removed",
         [](testing::FakeObsModel& m, const std::string& name) {
             m.remove_item(SCENE, m.items_of(SCENE, name).at(0)->id);
         },
         "Заставка клуба удалена из сцены. Подготовьте управление снова"},
        {"file changed",
         [](testing::FakeObsModel& m, const std::string& name) { m.input(name)->settings["file"] = "/tmp/other.jpg"; },
         "Заставка клуба изменена оператором. Режим Ручной"},
        {"owner removed",
         [](testing::FakeObsModel& m, const std::string& name) { m.input(name)->settings.erase(CONTROL_OWNER_KEY); },
         "Заставка клуба изменена оператором. Режим Ручной"},
        {"second item", [](testing::FakeObsModel& m, const std::string& name) { m.add_item(SCENE, name); }, TWO_ITEMS},
    };
    const auto file = picture("p");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        obs.model()->remove_input(artwork());
        // A new layer has no binding from the previous row, so configure starts from nothing.
        layer = std::make_unique<ControlArtwork>(*adapter);
        ASSERT_TRUE(configure(file));
        c.change(*obs.model(), artwork());
        obs.clear_requests();
        EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->validate(); }, c.refusal));
        // Hiding runs the same checks first: a source that has been changed is not touched, not
        // even to switch it off.
        EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->set(false); }, c.refusal));
        EXPECT_TRUE(writes().empty());
    }
    EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->enabled(); }, TWO_ITEMS));
    EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->item(); }, TWO_ITEMS));
}

TEST_F(ControlArtworkTest, ShowingAndHidingWithAndWithoutABinding) {
    // Without a binding there is nothing to hide, so this does nothing and sends no request,
    // whereas showing is an error.
    EXPECT_NO_THROW(layer->set(false));
    EXPECT_TRUE(obs.requests().empty());
    EXPECT_TRUE(fails_with<RuntimeError>([&] { layer->set(true); }, "Заставка клуба ещё не загружена"));
    EXPECT_FALSE(layer->enabled());

    ASSERT_TRUE(configure(picture("p")));
    layer->set(true);
    EXPECT_TRUE(layer->enabled());
    layer->set(false);
    EXPECT_FALSE(layer->enabled());
}

TEST_F(ControlArtworkTest, AttachAdoptsAnExistingSourceWithoutWriting) {
    const auto file = picture("p");
    // Already visible and laid out, so attach has nothing to correct and the layer is ready at
    // once.
    existing_artwork(fs::canonical(file), true);
    layer->attach(SCENE, owner());
    EXPECT_TRUE(writes().empty());
    ASSERT_TRUE(layer->binding());
    EXPECT_EQ(layer->binding()->digest, sha256_hex("p"));
    EXPECT_TRUE(layer->ready());
    EXPECT_TRUE(layer->enabled());

    fs::remove(file);
    // A failed attach also drops the binding of the successful one before it, so the layer does
    // not go on with a picture whose file is gone.
    EXPECT_THROW(layer->attach(SCENE, owner()), fs::filesystem_error);
    EXPECT_FALSE(layer->binding());
    EXPECT_FALSE(layer->selected());

    obs.model()->remove_input(artwork());
    // No source at all is not an error: attach returns normally and leaves the layer without a
    // binding.
    layer->attach(SCENE, owner());
    EXPECT_FALSE(layer->binding());
}

}  // namespace
}  // namespace lumarest
