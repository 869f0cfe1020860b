/*
 * Compares what OBS reports now with the stored binding and throws at the first difference.
 * `snapshot` is the full path: it opens a read projection, lets `read_ahead` fetch the replies in
 * two batches, runs the identity, layout and artwork checks, and then collects the values. The
 * checks issue their own requests and don't depend on the read-ahead having found anything, so it
 * affects the number of round trips and not the verdict. The methods that name a bound object go
 * through `bound`, which makes a missing binding fail before a request is sent.
 */
#include "control/control_reads.h"

#include <vector>

#include "control/control_artwork.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr const char* NO_COVER = "В OBS отсутствует наш ночной экран. Нажмите «Подготовить управление» ещё раз";

// The fields that name the single item of `source` in a remembered item list, or none: whatever
// the list holds, the checks themselves say what is wrong with it.
std::optional<json> single_item(const std::optional<json>& items_reply, const std::string& scene,
                                const std::string& source) {
    if (!items_reply) return std::nullopt;
    const auto rows = rows_of(*items_reply, source);
    // Zero items, two items or an id that isn't an integer give none; the read is then left out of
    // the second batch.
    if (rows.size() != 1 || !member(rows.front(), "sceneItemId").is_number_integer()) return std::nullopt;
    return json{{"sceneName", scene}, {"sceneItemId", member(rows.front(), "sceneItemId")}};
}

}  // namespace

ControlReads::ControlReads(ObsAdapter& obs, const std::optional<ControlBinding>& binding, ControlArtwork& artwork)
    : obs_(obs), binding_(binding), artwork_(artwork) {}

const ControlBinding& ControlReads::bound() const {
    if (!binding_) throw RuntimeError("control_not_prepared");
    return *binding_;
}

json ControlReads::items() {
    return obs_.request("GetSceneItemList", json{{"sceneName", bound().scene}});
}

long long ControlReads::item(const std::string& source) {
    const auto rows = rows_of(items(), source);
    // A source placed twice has two ids, and picking one could read or switch the wrong item, so
    // duplicates fail just like a missing source.
    if (rows.size() != 1) throw RuntimeError("Выбранный источник исчез или повторяется в сцене. Режим Ручной");
    return item_id(rows.front());
}

json ControlReads::cover_settings() {
    try {
        return obs_.request("GetInputSettings", json{{"inputName", bound().cover}});
    } catch (const ObsRequestError& error) {
        // Translates just the "not found" code into advice for the operator; other request errors
        // pass through unchanged, so a different failure isn't reported as a missing night screen.
        if (error.code == OBS_NOT_FOUND) throw RuntimeError(NO_COVER);
        throw;
    }
}

// Goes from the scene to the inputs, the night screen and the filter, so the message names the
// outermost thing that changed. The settings reply it has already fetched is returned for callers
// that need it.
json ControlReads::checked_identity() {
    const ControlBinding& b = bound();
    const json scene = scene_named(obs_.request("GetSceneList"), b.scene);
    // The UUID catches what the name can't: a scene deleted and created again under the same name
    // has a new one.
    if (scene.is_null() || member(scene, "sceneUuid") != b.sceneUuid)
        throw RuntimeError("Подготовленная сцена заменена в OBS. Режим Ручной");

    const json inputs = obs_.request("GetInputList");
    // Covers the camera and the microphone. A renamed input fails too, because it is looked up by
    // the name stored at preparation.
    for (const auto& [name, uuid] : b.inputs.items()) {
        const json input = input_named(inputs, name);
        if (input.is_null() || member(input, "inputUuid") != uuid)
            throw RuntimeError("Камера или микрофон заменены в OBS. Подготовьте управление заново");
    }
    if (input_named(inputs, b.cover).is_null()) throw RuntimeError(NO_COVER);

    json settings = cover_settings();
    // The colour is checked together with the owner marker: a recoloured source of ours would no
    // longer be the night screen, though its name and marker still match.
    if (!owned_input(settings, b.coverKind, b.owner) ||
        !is_night_color(member(member(settings, "inputSettings"), "color")))
        throw RuntimeError("Заставка не принадлежит программе. Режим Ручной");

    const json filter =
        filter_named(obs_.control_request("GetSourceFilterList", json{{"sourceName", b.scene}}), b.filter);
    if (filter.is_null() || !owned_filter(filter, b.owner))
        throw RuntimeError("Ночной фильтр изменён в OBS. Режим Ручной");
    return settings;
}

// Size, placement and stacking order are checked in turn. Visibility is not, so a hidden night
// screen can pass.
void ControlReads::validate_cover() {
    const ControlBinding& b = bound();
    const long long id = item(b.cover);
    const json transform = member(
        obs_.request("GetSceneItemTransform", json{{"sceneName", b.scene}, {"sceneItemId", id}}), "sceneItemTransform");
    const json settings = member(cover_settings(), "inputSettings");
    const json video = obs_.request("GetVideoSettings");

    // A bounding box makes OBS size the item by the box instead of by its scale, so scale 1 would
    // no longer prove full-frame coverage. An absent field counts as no bounds.
    const json& bounds = member(transform, "boundsType");
    if (member(settings, "width") != member(video, "baseWidth") ||
        member(settings, "height") != member(video, "baseHeight") || !(bounds.is_null() || bounds == "OBS_BOUNDS_NONE"))
        throw RuntimeError("Размер заставки не совпадает с кадром. Автоматика не включена");
    // Together with the size check this means the frame is filled: a source as large as the
    // canvas, at the origin, unscaled, unrotated and uncropped.
    static const json placed{{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0},
                             {"scaleY", 1.0},    {"rotation", 0.0},  {"cropLeft", 0.0},
                             {"cropRight", 0.0}, {"cropTop", 0.0},   {"cropBottom", 0.0}};
    if (!transform_within(transform, placed, std::nullopt))
        throw RuntimeError("Заставка смещена или обрезана. Автоматика не включена");

    // Our own two items are left out of the comparison, so the artwork may lie above the night
    // screen. With the camera at index 1, cards at 3, the night screen at 5 and artwork at 6, the
    // highest other index is 3 and 5 passes; a night screen at 2 would fail. Without other items
    // there is nothing to compare.
    std::vector<long long> ours{id};
    if (const auto artwork = artwork_.item()) ours.push_back(item_id(*artwork));
    if (const auto top = largest_index(items(), ours)) {
        const json index =
            member(obs_.control_request("GetSceneItemIndex", json{{"sceneName", b.scene}, {"sceneItemId", id}}),
                   "sceneItemIndex");
        if (!index.is_number_integer() || index.get<long long>() <= *top)
            throw RuntimeError("Поставьте наш ночной экран выше камеры и плашек в OBS");
    }
}

// The requests listed here mirror those of the checks, arguments included. When a check gains or
// changes a read, change it here too, or that read goes out separately.
void ControlReads::read_ahead(Depth depth) {
    const ControlBinding& b = bound();
    const json scene{{"sceneName", b.scene}};
    std::vector<ObsRead> first{{"GetSceneList"},
                               {"GetInputList"},
                               {"GetInputSettings", {{"inputName", b.cover}}},
                               {"GetSourceFilterList", {{"sourceName", b.scene}}}};
    if (depth != Depth::identity) first.push_back({"GetSceneItemList", scene});
    if (depth != Depth::identity && depth != Depth::items) first.push_back({"GetVideoSettings"});
    const auto& artwork = artwork_.binding();
    // Artwork reads need both an attached artwork and a depth that validates it; at `layout` they
    // would be wasted.
    const bool with_artwork = artwork && (depth == Depth::artwork || depth == Depth::snapshot);
    if (with_artwork) {
        first.push_back({"GetSceneItemList", {{"sceneName", artwork->scene}}});
        first.push_back({"GetInputSettings", {{"inputName", artwork->name}}});
    }
    const json microphone{{"inputName", b.microphone}};
    if (depth == Depth::snapshot) {
        first.push_back({"GetInputMute", microphone});
        first.push_back({"GetInputVolume", microphone});
        first.push_back({"GetSourceFilter", {{"sourceName", b.scene}, {"filterName", b.filter}}});
    }
    obs_.prefetch(first);
    // These two depths need no item id, so the first batch is all they use.
    if (depth == Depth::identity || depth == Depth::items) return;

    std::vector<ObsRead> second;
    // Takes the list from the first batch, which is why that batch has to be complete before the
    // second is put together.
    const auto list = obs_.remembered("GetSceneItemList", scene);
    if (const auto cover = single_item(list, b.scene, b.cover)) {
        second.push_back({"GetSceneItemTransform", *cover});
        // Used for the stacking comparison in `validate_cover`; the transform above serves its
        // placement check.
        second.push_back({"GetSceneItemIndex", *cover});
        if (depth == Depth::snapshot) second.push_back({"GetSceneItemEnabled", *cover});
    }
    if (depth == Depth::snapshot)
        for (const std::string* source : {&b.camera, &b.cards})
            if (const auto item = single_item(list, b.scene, *source)) second.push_back({"GetSceneItemEnabled", *item});
    if (with_artwork) {
        const auto artwork_list = obs_.remembered("GetSceneItemList", json{{"sceneName", artwork->scene}});
        if (const auto item = single_item(artwork_list, artwork->scene, artwork->name)) {
            second.push_back({"GetSceneItemTransform", *item});
            if (depth == Depth::snapshot) second.push_back({"GetSceneItemEnabled", *item});
        }
    }
    obs_.prefetch(second);
}

json ControlReads::snapshot() {
    // Lives until the method returns, so the checks and the values below share one projection.
    const auto projection = obs_.read_projection();
    read_ahead(Depth::snapshot);
    // The three checks come before any value is collected, so a replaced or moved object raises an
    // error instead of appearing in a record as ordinary state.
    checked_identity();
    validate_cover();
    artwork_.validate();

    const ControlBinding& b = bound();
    // Goes through `item`, so a camera or cards source removed from the scene fails the snapshot
    // and is not reported as hidden.
    const auto visible = [this, &b](const std::string& source) {
        const json reply =
            obs_.request("GetSceneItemEnabled", json{{"sceneName", b.scene}, {"sceneItemId", item(source)}});
        return is_true(member(reply, "sceneItemEnabled"));
    };
    const json microphone{{"inputName", b.microphone}};
    const bool muted = is_true(member(obs_.control_request("GetInputMute", microphone), "inputMuted"));
    const json volume = member(obs_.control_request("GetInputVolume", microphone), "inputVolumeMul");
    // Guards the conversion to double below; without a number there is no volume to record, and a
    // default would pass for a real level.
    if (!volume.is_number()) throw Error("obs_malformed_reply");
    const bool cover = visible(b.cover);
    const bool artwork = artwork_.enabled();
    const bool grayscale =
        is_true(member(obs_.control_request("GetSourceFilter", json{{"sourceName", b.scene}, {"filterName", b.filter}}),
                       "filterEnabled"));
    const bool camera = visible(b.camera);
    const bool cards = visible(b.cards);
    // This is the scene on air, which may differ from the prepared one; the snapshot records it
    // without comparing the two.
    const std::string program = text_or_empty(member(obs_.request("GetSceneList"), "currentProgramSceneName"));
    return json{{"muted", muted},         {"volume", volume.get<double>()},
                {"cover", cover},         {"artwork", artwork},
                {"grayscale", grayscale}, {"camera", camera},
                {"cards", cards},         {"program", program}};
}

}  // namespace lumarest
