/*
 * Turns three chosen names into a binding in which the scene, the camera and the microphone are
 * pinned by the UUIDs OBS reports. The chosen sources are looked up first; then the binding is
 * stored, because `ControlReads` resolves its requests through it; after that the filter and the
 * night screen are adopted or created. The closing identity check and the repair work on the same
 * stored binding. A failure empties the binding but undoes no request, so a later run finds the
 * objects already created and adopts them by their owner marker.
 */
#include "control/control_preparation.h"

#include <algorithm>

#include "control/control_artwork.h"
#include "control/control_reads.h"
#include "control/cover_repair.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"
#include "obs/obs_protocol.h"

namespace lumarest {

ControlPreparation::ControlPreparation(ControlReads& reads, std::optional<ControlBinding>& binding)
    : reads_(reads), binding_(binding) {}

ControlBinding ControlPreparation::prepare(const std::string& scene, const std::string& camera,
                                           const std::string& microphone) {
    try {
        return prepare_steps(scene, camera, microphone);
    } catch (...) {
        // The steps may fail after `binding_` was stored; without this reset a half-prepared scene
        // would look bound to the reads and writes.
        binding_.reset();
        throw;
    }
}

ControlBinding ControlPreparation::prepare_steps(const std::string& scene, const std::string& camera,
                                                 const std::string& microphone) {
    ObsAdapter& obs = reads_.obs();
    ControlArtwork& artwork = reads_.artwork();
    const auto offered = obs.available();
    for (std::string_view type : ObsAdapter::CONTROL_ALLOWED)
        if (!offered.contains(type))
            throw RuntimeError("Сначала подключите OBS с поддержкой управления камерой и микрофоном");

    obs.prepare(scene);
    // Read after `obs.prepare`: the owner that names our objects and the cards input checked below
    // both come from this identity.
    const ObsIdentity& identity = obs.identity();
    if (camera == identity.inputName) throw ValueError("Выберите источник камеры, а не плашки");

    // This one reply serves both the UUID lookup here and the search for an existing night screen
    // further down.
    const json input_list = obs.request("GetInputList");
    json inputs = json::object();
    for (const std::string* name : {&camera, &microphone}) {
        const json input = input_named(input_list, *name);
        if (input.is_null()) throw ValueError("Выберите существующие камеру и микрофон");
        const std::string uuid = text_or_empty(member(input, "inputUuid"));
        if (uuid.empty())
            throw RuntimeError("OBS не возвращает постоянный ID источника. Плашки доступны, автоматика отключена");
        // Keyed by name, the form in which `checked_identity` later walks it. Were the same input
        // chosen as camera and microphone, the object would hold one entry.
        inputs[*name] = uuid;
    }

    const std::string scene_uuid = text_or_empty(member(scene_named(obs.request("GetSceneList"), scene), "sceneUuid"));
    if (scene_uuid.empty()) throw RuntimeError("OBS не возвращает постоянный ID сцены. Плашки сохранены");

    const json kinds = member(obs.request("GetInputKindList"), "inputKinds");
    std::string cover_kind;
    // The order of `COVER_KINDS` is the preference: the first kind that OBS lists wins, and a
    // reply without an array leaves `cover_kind` empty and ends in the error below.
    for (std::string_view kind : COVER_KINDS) {
        if (kinds.is_array() && std::find(kinds.begin(), kinds.end(), json(kind)) != kinds.end()) {
            cover_kind = kind;
            break;
        }
    }
    if (cover_kind.empty()) throw RuntimeError("OBS не поддерживает непрозрачный ночной экран. Плашки сохранены");

    // Has to be set before the first `reads_` call below, since `item` and `checked_identity` go
    // through `bound` and would fail with "control_not_prepared".
    binding_ = ControlBinding{scene,
                              camera,
                              microphone,
                              owned_name(COVER_PREFIX, identity.owner),
                              owned_name(FILTER_PREFIX, identity.owner),
                              identity.owner,
                              inputs,
                              identity.inputName,
                              cover_kind,
                              scene_uuid};
    const ControlBinding& b = *binding_;

    // Called for its failure, not its result: the camera must appear in the scene exactly once, so
    // zero or two items end the preparation here.
    reads_.item(camera);
    // OBS refuses this for an input without audio.
    obs.control_request("GetInputMute", json{{"inputName", microphone}});

    bool cover_exists = false;
    // An input with our name but another kind or owner marker is refused, not overwritten. When
    // the settings lookup gives nothing, `cover_exists` stays false and the input is created
    // below.
    if (!input_named(input_list, b.cover).is_null()) {
        if (const auto settings = settings_or_none(obs, b.cover)) {
            if (!owned_input(*settings, b.coverKind, b.owner))
                throw RuntimeError("Заставка не принадлежит программе. Эфир сохранён");
            cover_exists = true;
        }
    }

    // Checked before the first creation below, so a foreign night screen or filter stops the run
    // while neither of ours has been added.
    const json filter = filter_named(obs.control_request("GetSourceFilterList", json{{"sourceName", scene}}), b.filter);
    if (!filter.is_null() && !owned_filter(filter, b.owner))
        throw RuntimeError("Ночной фильтр изменён оператором. Эфир сохранён");
    // An adopted filter skips this block and keeps its settings and its enabled state.
    if (filter.is_null()) {
        // Neutral while it may be enabled; black-and-white only once disabled.
        obs.control_request("CreateSourceFilter",
                            json{{"sourceName", scene},
                                 {"filterName", b.filter},
                                 {"filterKind", FILTER_KIND},
                                 {"filterSettings", json{{"saturation", 0.0}, {CONTROL_OWNER_KEY, b.owner}}}});
        obs.control_request("SetSourceFilterEnabled",
                            json{{"sourceName", scene}, {"filterName", b.filter}, {"filterEnabled", false}});
        // With `overlay` true OBS merges these settings into the existing ones, so the owner
        // marker written at creation survives; replacing them would make the next `owned_filter`
        // check fail.
        obs.control_request("SetSourceFilterSettings", json{{"sourceName", scene},
                                                            {"filterName", b.filter},
                                                            {"filterSettings", json{{"saturation", -1.0}}},
                                                            {"overlay", true}});
    }

    const json video = obs.request("GetVideoSettings");
    if (!cover_exists) {
        // Takes its size from the base canvas because `validate_cover` demands equality: a 1920 by
        // 1080 canvas needs a source of 1920 by 1080 at scale 1. The item is created hidden, so
        // the picture on air doesn't change.
        obs.request("CreateInput", json{{"sceneName", scene},
                                        {"inputName", b.cover},
                                        {"inputKind", b.coverKind},
                                        {"inputSettings", json{{"color", NIGHT_SCREEN_COLOR},
                                                               {"width", member(video, "baseWidth")},
                                                               {"height", member(video, "baseHeight")},
                                                               {CONTROL_OWNER_KEY, b.owner}}},
                                        {"sceneItemEnabled", false}});
        // The id comes from a fresh item list, read after the input was created.
        obs.request("SetSceneItemTransform",
                    json{{"sceneName", scene},
                         {"sceneItemId", reads_.item(b.cover)},
                         {"sceneItemTransform",
                          json{{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0}, {"scaleY", 1.0}}}});
    }
    // An existing night screen keeps its settings here; the repair below corrects them.

    artwork.attach(scene, b.owner);
    if (!cover_exists) artwork.restore_top();
    // Comes before the repair, so the repair starts only if the scene, the inputs and the owner
    // markers still match after all the requests above.
    reads_.checked_identity();
    repair_owned_cover(reads_);
    return *binding_;
}

}  // namespace lumarest
