/*
 * Brings the night screen's item in the prepared scene to the state that validate_cover accepts.
 * It makes sure there is one item, returns early if that is already valid, and otherwise sets
 * size, transform and stacking order in turn, then validates again. The steps build on each other:
 * the transform fills the canvas only once the source has the canvas size. Each of these three
 * writes runs the local guard just before it, so showing the item midway stops the repair.
 */
#include "control/cover_repair.h"

#include "control/control_artwork.h"
#include "control/control_reads.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

void repair_owned_cover(ControlReads& reads) {
    ObsAdapter& obs = reads.obs();
    reads.checked_identity();
    // A copy, so the names used below stay fixed whatever later calls on reads do.
    const ControlBinding binding = reads.bound();
    const std::string& scene = binding.scene;

    const auto rows = rows_of(reads.items(), binding.cover);
    // Duplicates are refused before anything is written, since nothing here tells which one the
    // operator wants to keep.
    if (rows.size() > 1) throw RuntimeError("В сцене несколько наших ночных экранов. Оставьте один");
    if (rows.empty())
        obs.control_request("CreateSceneItem",
                            json{{"sceneName", scene}, {"sourceName", binding.cover}, {"sceneItemEnabled", false}});

    try {
        // A valid night screen returns here even while visible: the hidden rule applies only when
        // something has to be written.
        reads.validate_cover();
        return;
    } catch (const RuntimeError&) {
        // Misplaced or refused by OBS alike: repair below. A lost connection is not caught.
    }

    const long long id = reads.item(binding.cover);
    const json item_fields{{"sceneName", scene}, {"sceneItemId", id}};
    // Throws unless the objects are still the bound ones and the item is hidden. It asks OBS each
    // time, because the operator can click the eye icon between two steps.
    const auto guard = [&] {
        reads.checked_identity();
        if (is_true(member(obs.request("GetSceneItemEnabled", item_fields), "sceneItemEnabled")))
            throw RuntimeError("Скройте «" + binding.cover + "» значком глаза в OBS, затем подготовьте управление");
    };
    // Run once ahead of the reads, so a visible screen is reported even if its size needs no
    // change.
    guard();

    const json video = obs.request("GetVideoSettings");
    const json settings = member(reads.cover_settings(), "inputSettings");
    // A source of 1280x720 on a 1920x1080 canvas is resized; if both numbers match, the settings
    // are left alone and the program scene is not asked for.
    if (member(settings, "width") != member(video, "baseWidth") ||
        member(settings, "height") != member(video, "baseHeight")) {
        // The size belongs to the input, which other scenes may show as well, while the guard
        // looks only at this scene's item.
        if (member(obs.request("GetSceneList"), "currentProgramSceneName") != scene)
            throw RuntimeError("Выберите текущую сцену эфира для восстановления ночного экрана");
        guard();
        // With overlay set, OBS merges the two sizes into the existing settings, so the others,
        // such as the colour, are kept.
        obs.request("SetInputSettings", json{{"inputName", binding.cover},
                                             {"inputSettings", json{{"width", member(video, "baseWidth")},
                                                                    {"height", member(video, "baseHeight")}}},
                                             {"overlay", true}});
    }

    guard();
    // Position zero, scale one and no crop or bounds make the item cover the canvas exactly, given
    // the source size settled above.
    obs.request("SetSceneItemTransform", json{{"sceneName", scene},
                                              {"sceneItemId", id},
                                              {"sceneItemTransform", json{{"positionX", 0.0},
                                                                          {"positionY", 0.0},
                                                                          {"scaleX", 1.0},
                                                                          {"scaleY", 1.0},
                                                                          {"rotation", 0.0},
                                                                          {"cropLeft", 0},
                                                                          {"cropRight", 0},
                                                                          {"cropTop", 0},
                                                                          {"cropBottom", 0},
                                                                          {"boundsType", "OBS_BOUNDS_NONE"},
                                                                          {"alignment", 5}}}});

    // Directly under the club artwork: the highest place among everything else, its own included.
    const json items = reads.items();
    std::vector<long long> artwork;
    if (const auto row = reads.artwork().item()) artwork.push_back(item_id(*row));
    // Say the night screen is at 0, the camera at 1 and the artwork at 2. Leaving the artwork out
    // gives 1, so the screen moves to 1, the camera drops to 0 and the artwork stays on top.
    const auto target = largest_index(items, artwork);
    const json index = member(obs.control_request("GetSceneItemIndex", item_fields), "sceneItemIndex");
    // An empty target means no item was left to compare with; an equal index saves a needless
    // write.
    if (target && index != *target) {
        guard();
        obs.control_request("SetSceneItemIndex",
                            json{{"sceneName", scene}, {"sceneItemId", id}, {"sceneItemIndex", *target}});
    }

    // Throws if the result is still not valid, so a normal return means the layout was accepted.
    reads.validate_cover();
}

}  // namespace lumarest
