/*
 * Prepares a scene for automatic control, reports its state, and switches the microphone, night
 * filter, night screen and artwork one property at a time. `prepare` or `resume` has to set
 * `binding_` first; until then `bound` throws. `snapshot` and `set` load replies in batches with
 * `read_ahead`, then run the identity and layout checks, which ask for the same data one by one.
 * `set` and `prepare_artwork` write after their checks, through a guard that can test the program
 * scene and calls the caller's hook. `artwork_` has a binding of its own, so preparing, resuming
 * and releasing treat the two together.
 */
#include "control/control_obs.h"

#include <algorithm>

#include "control/cover_repair.h"
#include "control/owned_objects.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"
#include "obs/obs_protocol.h"

namespace lumarest {

namespace {

constexpr const char* NO_COVER = "В OBS отсутствует наш ночной экран. Нажмите «Подготовить управление» ещё раз";

// Decides for `write` which of the adapter's two entry points a request type takes.
bool control_listed(std::string_view type) {
    const auto& list = ObsAdapter::CONTROL_ALLOWED;
    return std::find(list.begin(), list.end(), type) != list.end();
}

// The fields that name the single item of `source` in a remembered item list, or none: whatever
// the list holds, the checks themselves say what is wrong with it.
std::optional<json> single_item(const std::optional<json>& items_reply, const std::string& scene,
                                const std::string& source) {
    if (!items_reply) return std::nullopt;
    const auto rows = rows_of(*items_reply, source);
    // No row, several rows or an id that is not an integer gives none, so just the read-ahead of
    // that item is skipped.
    if (rows.size() != 1 || !member(rows.front(), "sceneItemId").is_number_integer()) return std::nullopt;
    return json{{"sceneName", scene}, {"sceneItemId", member(rows.front(), "sceneItemId")}};
}

}  // namespace

ControlObs::ControlObs(ObsAdapter& obs) : obs_(obs), artwork_(obs) {}

// The reference points into `binding_`, so it must not be used after `release` or a failed
// `prepare` has reset it.
const ControlBinding& ControlObs::bound() const {
    if (!binding_) throw RuntimeError("control_not_prepared");
    return *binding_;
}

json ControlObs::call(std::string_view type, const json& fields) {
    return obs_.control_request(type, fields);
}

json ControlObs::items() {
    return obs_.request("GetSceneItemList", json{{"sceneName", bound().scene}});
}

long long ControlObs::item(const std::string& source) {
    const auto rows = rows_of(items(), source);
    // Exactly one row is demanded: with none there is nothing to switch, and with two a write by
    // item id would leave the other copy unchanged.
    if (rows.size() != 1) throw RuntimeError("Выбранный источник исчез или повторяется в сцене. Режим Ручной");
    return item_id(rows.front());
}

json ControlObs::cover_settings() {
    try {
        return obs_.request("GetInputSettings", json{{"inputName", bound().cover}});
    } catch (const ObsRequestError& error) {
        // Just the not-found code becomes the hint to prepare again; other request errors pass
        // through unchanged, so they are not mistaken for a missing night screen.
        if (error.code == OBS_NOT_FOUND) throw RuntimeError(NO_COVER);
        throw;
    }
}

// Compares permanent ids as well as names, because a scene or input that was deleted and made
// again under its old name has a new id. Returns the night screen's settings, which it has to read
// on the way.
json ControlObs::checked_identity() {
    const ControlBinding& b = bound();
    const json scene = scene_named(obs_.request("GetSceneList"), b.scene);
    if (scene.is_null() || member(scene, "sceneUuid") != b.sceneUuid)
        throw RuntimeError("Подготовленная сцена заменена в OBS. Режим Ручной");

    const json inputs = obs_.request("GetInputList");
    for (const auto& [name, uuid] : b.inputs.items()) {
        const json input = input_named(inputs, name);
        if (input.is_null() || member(input, "inputUuid") != uuid)
            throw RuntimeError("Камера или микрофон заменены в OBS. Подготовьте управление заново");
    }
    if (input_named(inputs, b.cover).is_null()) throw RuntimeError(NO_COVER);

    json settings = cover_settings();
    // Kind, owner mark and colour must all fit, so a night screen that was recoloured in OBS fails
    // here as well.
    if (!owned_input(settings, b.coverKind, b.owner) ||
        !is_night_color(member(member(settings, "inputSettings"), "color")))
        throw RuntimeError("Заставка не принадлежит программе. Режим Ручной");

    const json filter = filter_named(call("GetSourceFilterList", json{{"sourceName", b.scene}}), b.filter);
    if (filter.is_null() || !owned_filter(filter, b.owner))
        throw RuntimeError("Ночной фильтр изменён в OBS. Режим Ручной");
    return settings;
}

ControlBinding ControlObs::prepare(const std::string& scene, const std::string& camera, const std::string& microphone) {
    try {
        return prepare_steps(scene, camera, microphone);
    } catch (...) {
        // `prepare_steps` sets `binding_` midway, because its later steps read it. A failure
        // clears it, an earlier binding included, so that a half-prepared scene cannot be
        // switched. Objects already created in OBS stay there, and the next preparation finds them
        // by name.
        binding_.reset();
        throw;
    }
}

ControlBinding ControlObs::prepare_steps(const std::string& scene, const std::string& camera,
                                         const std::string& microphone) {
    // The required request types are checked before the first change, so an OBS that lacks one is
    // left as it was.
    const auto offered = obs_.available();
    for (std::string_view type : ObsAdapter::CONTROL_ALLOWED)
        if (!offered.contains(type))
            throw RuntimeError("Сначала подключите OBS с поддержкой управления камерой и микрофоном");

    // The names of the owned objects below are built from the identity that is read after this
    // call.
    obs_.prepare(scene);
    const ObsIdentity& identity = obs_.identity();
    if (camera == identity.inputName) throw ValueError("Выберите источник камеры, а не плашки");

    const json input_list = obs_.request("GetInputList");
    json inputs = json::object();
    // One list reply serves both lookups. If camera and microphone are the same input, `inputs`
    // holds one entry.
    for (const std::string* name : {&camera, &microphone}) {
        const json input = input_named(input_list, *name);
        if (input.is_null()) throw ValueError("Выберите существующие камеру и микрофон");
        const std::string uuid = text_or_empty(member(input, "inputUuid"));
        // Without a permanent id, a device later replaced by another of the same name could not be
        // noticed.
        if (uuid.empty())
            throw RuntimeError("OBS не возвращает постоянный ID источника. Плашки доступны, автоматика отключена");
        inputs[*name] = uuid;
    }

    const std::string scene_uuid = text_or_empty(member(scene_named(obs_.request("GetSceneList"), scene), "sceneUuid"));
    if (scene_uuid.empty()) throw RuntimeError("OBS не возвращает постоянный ID сцены. Плашки сохранены");

    const json kinds = member(obs_.request("GetInputKindList"), "inputKinds");
    std::string cover_kind;
    // The first kind that OBS offers is taken, so the order of COVER_KINDS is the order of
    // preference.
    for (std::string_view kind : COVER_KINDS) {
        if (kinds.is_array() && std::find(kinds.begin(), kinds.end(), json(kind)) != kinds.end()) {
            cover_kind = kind;
            break;
        }
    }
    if (cover_kind.empty()) throw RuntimeError("OBS не поддерживает непрозрачный ночной экран. Плашки сохранены");

    // Set at this point because `item` and the checks below read it through `bound`. The values
    // follow the member order of `ControlBinding`; nearly all are texts, so a swapped pair would
    // still compile.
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

    // Called for its failure alone: the camera must stand in the scene exactly once.
    item(camera);
    // OBS refuses this for an input without audio.
    call("GetInputMute", json{{"inputName", microphone}});

    bool cover_exists = false;
    if (!input_named(input_list, b.cover).is_null()) {
        // The input list was read some steps ago, so the settings are asked for now; when there
        // are none, the night screen counts as missing and is created below.
        if (const auto settings = settings_or_none(obs_, b.cover)) {
            if (!owned_input(*settings, b.coverKind, b.owner))
                throw RuntimeError("Заставка не принадлежит программе. Эфир сохранён");
            cover_exists = true;
        }
    }

    const json filter = filter_named(call("GetSourceFilterList", json{{"sourceName", scene}}), b.filter);
    if (!filter.is_null() && !owned_filter(filter, b.owner))
        throw RuntimeError("Ночной фильтр изменён оператором. Эфир сохранён");
    if (filter.is_null()) {
        // Neutral while it may be enabled; black-and-white only once disabled.
        call("CreateSourceFilter", json{{"sourceName", scene},
                                        {"filterName", b.filter},
                                        {"filterKind", FILTER_KIND},
                                        {"filterSettings", json{{"saturation", 0.0}, {CONTROL_OWNER_KEY, b.owner}}}});
        call("SetSourceFilterEnabled", json{{"sourceName", scene}, {"filterName", b.filter}, {"filterEnabled", false}});
        // Saturation -1.0 removes the colour entirely. `overlay` keeps the owner mark written at
        // creation, without which the filter would no longer be recognised as ours.
        call("SetSourceFilterSettings", json{{"sourceName", scene},
                                             {"filterName", b.filter},
                                             {"filterSettings", json{{"saturation", -1.0}}},
                                             {"overlay", true}});
    }

    const json video = obs_.request("GetVideoSettings");
    if (!cover_exists) {
        // Created disabled, so that preparing does not cover a running broadcast. Its size is that
        // of the canvas, which `validate_cover` later demands.
        obs_.request("CreateInput", json{{"sceneName", scene},
                                         {"inputName", b.cover},
                                         {"inputKind", b.coverKind},
                                         {"inputSettings", json{{"color", NIGHT_SCREEN_COLOR},
                                                                {"width", member(video, "baseWidth")},
                                                                {"height", member(video, "baseHeight")},
                                                                {CONTROL_OWNER_KEY, b.owner}}},
                                         {"sceneItemEnabled", false}});
        // The id is looked up again through `item`, which also proves that the new source stands
        // in the scene once. At scale 1 a 1920x1080 source covers a 1920x1080 canvas exactly.
        obs_.request("SetSceneItemTransform",
                     json{{"sceneName", scene},
                          {"sceneItemId", item(b.cover)},
                          {"sceneItemTransform",
                           json{{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0}, {"scaleY", 1.0}}}});
    }
    // An existing night screen keeps its settings here; the repair below corrects them.

    artwork_.attach(scene, b.owner);
    // OBS puts a new scene item on top, so a fresh night screen would hide an artwork attached
    // from before. With an existing night screen the present order is left alone.
    if (!cover_exists) artwork_.restore_top();
    // Ownership is proven before the repair, which may change the night screen.
    checked_identity();
    repair_owned_cover(*this);
    return *binding_;
}

// Uses the binding passed in and not `binding_`, so it needs no earlier preparation and leaves
// this object's state alone.
RestorationAdapter ControlObs::recovery(const ControlBinding& binding) {
    return RestorationAdapter(obs_, binding);
}

json ControlObs::resume(const ControlBinding& binding) {
    // A binding of another installation is refused before any state is replaced.
    require_own_binding(binding, obs_.identity());
    auto saved = binding_;
    auto saved_artwork = artwork_.state();
    try {
        // Set before the checks, because they read it through `bound`. On failure this binding and
        // the artwork's state are put back together, so the two do not end up describing different
        // scenes.
        binding_ = binding;
        checked_identity();
        artwork_.attach(binding.scene, binding.owner);
        return snapshot();
    } catch (...) {
        binding_ = std::move(saved);
        artwork_.restore(std::move(saved_artwork));
        throw;
    }
}

// Forgets both bindings without a request; the sources and the filter stay in OBS as they are.
void ControlObs::release() {
    binding_.reset();
    artwork_.restore({});
}

// Proves that the night screen would hide the whole frame when enabled: canvas size, no bounds
// box, unmoved and uncropped, and above the other items. It does not ask whether the screen is
// enabled.
void ControlObs::validate_cover() {
    const ControlBinding& b = bound();
    const long long id = item(b.cover);
    const json transform = member(
        obs_.request("GetSceneItemTransform", json{{"sceneName", b.scene}, {"sceneItemId", id}}), "sceneItemTransform");
    const json settings = member(cover_settings(), "inputSettings");
    const json video = obs_.request("GetVideoSettings");

    const json& bounds = member(transform, "boundsType");
    // With a bounds box OBS sizes the item by the box, and the scale tested below would no longer
    // tell how large it is shown.
    if (member(settings, "width") != member(video, "baseWidth") ||
        member(settings, "height") != member(video, "baseHeight") || !(bounds.is_null() || bounds == "OBS_BOUNDS_NONE"))
        throw RuntimeError("Размер заставки не совпадает с кадром. Автоматика не включена");
    // The size is absent because the settings were compared above; unscaled and uncropped from the
    // corner, the source covers just its own width and height.
    static const json placed{{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0},
                             {"scaleY", 1.0},    {"rotation", 0.0},  {"cropLeft", 0.0},
                             {"cropRight", 0.0}, {"cropTop", 0.0},   {"cropBottom", 0.0}};
    if (!transform_within(transform, placed, std::nullopt))
        throw RuntimeError("Заставка смещена или обрезана. Автоматика не включена");

    // The artwork is left out of the comparison, as it may lie above the night screen. With camera
    // 0, cards 1, night screen 2 and artwork 3 the largest other index is 1, so 2 passes; with the
    // cards at 3 and the artwork at 1 it fails. Where no other item exists there is nothing to
    // compare.
    std::vector<long long> ours{id};
    if (const auto artwork = artwork_.item()) ours.push_back(item_id(*artwork));
    if (const auto top = largest_index(items(), ours)) {
        const json index =
            member(call("GetSceneItemIndex", json{{"sceneName", b.scene}, {"sceneItemId", id}}), "sceneItemIndex");
        if (!index.is_number_integer() || index.get<long long>() <= *top)
            throw RuntimeError("Поставьте наш ночной экран выше камеры и плашек в OBS");
    }
}

// Loads what the following checks will ask for, and judges nothing itself. Two batches are needed
// because the second uses item ids found in the first. A check that gains a new read should have
// it added here too; its callers open a read projection beforehand.
void ControlObs::read_ahead(Reads reads) {
    const ControlBinding& b = bound();
    const json scene{{"sceneName", b.scene}};
    std::vector<ObsRead> first{{"GetSceneList"},
                               {"GetInputList"},
                               {"GetInputSettings", {{"inputName", b.cover}}},
                               {"GetSourceFilterList", {{"sourceName", b.scene}}}};
    if (reads != Reads::identity) first.push_back({"GetSceneItemList", scene});
    if (reads != Reads::identity && reads != Reads::items) first.push_back({"GetVideoSettings"});
    const auto& artwork = artwork_.binding();
    // The artwork's scene is taken from its own binding, and its reads are left out when no source
    // is bound.
    const bool with_artwork = artwork && (reads == Reads::artwork || reads == Reads::snapshot);
    if (with_artwork) {
        first.push_back({"GetSceneItemList", {{"sceneName", artwork->scene}}});
        first.push_back({"GetInputSettings", {{"inputName", artwork->name}}});
    }
    const json microphone{{"inputName", b.microphone}};
    if (reads == Reads::snapshot) {
        first.push_back({"GetInputMute", microphone});
        first.push_back({"GetInputVolume", microphone});
        first.push_back({"GetSourceFilter", {{"sourceName", b.scene}, {"filterName", b.filter}}});
    }
    obs_.prefetch(first);
    // These two levels need no read that depends on an item id.
    if (reads == Reads::identity || reads == Reads::items) return;

    std::vector<ObsRead> second;
    const auto list = obs_.remembered("GetSceneItemList", scene);
    // The transform and index serve `validate_cover`; the enabled state is wanted by `snapshot`
    // alone.
    if (const auto cover = single_item(list, b.scene, b.cover)) {
        second.push_back({"GetSceneItemTransform", *cover});
        second.push_back({"GetSceneItemIndex", *cover});
        if (reads == Reads::snapshot) second.push_back({"GetSceneItemEnabled", *cover});
    }
    if (reads == Reads::snapshot)
        for (const std::string* source : {&b.camera, &b.cards})
            if (const auto item = single_item(list, b.scene, *source)) second.push_back({"GetSceneItemEnabled", *item});
    if (with_artwork) {
        const auto artwork_list = obs_.remembered("GetSceneItemList", json{{"sceneName", artwork->scene}});
        if (const auto item = single_item(artwork_list, artwork->scene, artwork->name)) {
            second.push_back({"GetSceneItemTransform", *item});
            if (reads == Reads::snapshot) second.push_back({"GetSceneItemEnabled", *item});
        }
    }
    obs_.prefetch(second);
}

// Runs the identity, layout and artwork checks first, so that values are reported just for a scene
// that passed them. A moved artwork does not fail here, but a moved night screen does.
json ControlObs::snapshot() {
    // Lives until the return, so that repeated reads, such as the scene list for the identity
    // check and again for the program scene, can share one reply.
    const auto projection = obs_.read_projection();
    read_ahead(Reads::snapshot);
    checked_identity();
    validate_cover();
    artwork_.validate();

    const ControlBinding& b = bound();
    const auto visible = [this, &b](const std::string& source) {
        const json reply =
            obs_.request("GetSceneItemEnabled", json{{"sceneName", b.scene}, {"sceneItemId", item(source)}});
        return is_true(member(reply, "sceneItemEnabled"));
    };
    const json microphone{{"inputName", b.microphone}};
    const bool muted = is_true(member(call("GetInputMute", microphone), "inputMuted"));
    const json volume = member(call("GetInputVolume", microphone), "inputVolumeMul");
    // Tested before the conversion, so that a malformed reply fails with the program's own error
    // and not with one of the JSON library.
    if (!volume.is_number()) throw Error("obs_malformed_reply");
    const bool cover = visible(b.cover);
    const bool artwork = artwork_.enabled();
    const bool grayscale = is_true(
        member(call("GetSourceFilter", json{{"sourceName", b.scene}, {"filterName", b.filter}}), "filterEnabled"));
    const bool camera = visible(b.camera);
    const bool cards = visible(b.cards);
    // The scene on air may be another than the bound one; that is reported here and is no failure.
    const std::string program = text_or_empty(member(obs_.request("GetSceneList"), "currentProgramSceneName"));
    return json{{"muted", muted},         {"volume", volume.get<double>()},
                {"cover", cover},         {"artwork", artwork},
                {"grayscale", grayscale}, {"camera", camera},
                {"cards", cards},         {"program", program}};
}

// Builds the check that runs directly before a write. The program scene is tested ahead of the
// caller's hook, so a switch made by the operator after the earlier checks still stops the write.
// The closure holds `this` and must not outlive the object.
std::function<void()> ControlObs::write_guard(BeforeWrite before_write, bool require_program) {
    return [this, before_write = std::move(before_write), require_program] {
        if (require_program && member(obs_.request("GetSceneList"), "currentProgramSceneName") != bound().scene)
            throw RuntimeError("В эфире другая сцена. Авто ожидает");
        if (before_write) before_write();
    };
}

void ControlObs::write(const std::function<void()>& guard, std::string_view type, const json& fields) {
    // Runs first, so that a throw leaves OBS untouched.
    guard();
    if (control_listed(type))
        call(type, fields);
    else
        obs_.request(type, fields);
}

void ControlObs::set(const std::string& key, bool value, BeforeWrite before_write, bool require_program) {
    // The checks read OBS inside one projection; the guard's own read and the write come after it.
    // Hiding the night screen needs no valid layout; showing it, or touching the artwork, does.
    const bool layout = key == "artwork" || (key == "cover" && value);
    // Declared outside the block below, because the write needs them after the projection has
    // ended.
    std::optional<long long> cover_item;
    std::optional<json> artwork_row;
    Reads reads = Reads::identity;
    // Hiding needs the item list for the id; showing also needs the transform and canvas size for
    // the layout check.
    if (key == "cover") reads = value ? Reads::layout : Reads::items;
    if (key == "artwork") reads = Reads::artwork;
    {
        const auto projection = obs_.read_projection();
        read_ahead(reads);
        checked_identity();
        if (layout) validate_cover();
        // `item` throws when it finds no single row, so the id is set wherever the write below
        // dereferences it.
        if (key == "cover") cover_item = item(bound().cover);
        if (key == "artwork") artwork_row = artwork_.checked_row(value);
    }
    const ControlBinding& b = bound();
    const auto guard = write_guard(std::move(before_write), require_program);
    if (key == "muted") {
        write(guard, "SetInputMute", json{{"inputName", b.microphone}, {"inputMuted", value}});
    } else if (key == "grayscale") {
        write(guard, "SetSourceFilterEnabled",
              json{{"sourceName", b.scene}, {"filterName", b.filter}, {"filterEnabled", value}});
    } else if (key == "artwork") {
        // `show` calls the guard itself. While no artwork is bound, hiding gives no row and
        // nothing is written.
        artwork_.show(artwork_row, value, guard);
    } else if (key == "cover") {
        write(guard, "SetSceneItemEnabled",
              json{{"sceneName", b.scene}, {"sceneItemId", *cover_item}, {"sceneItemEnabled", value}});
    } else {
        // An unknown key gets here after the identity check, so OBS has been read but not changed.
        throw ValueError("Управление этим свойством не разрешено");
    }
}

bool ControlObs::prepare_artwork(const std::optional<std::filesystem::path>& file, bool allow_visible,
                                 BeforeWrite before_write, bool require_program) {
    {
        // Ends before `configure`, which reads the input and item lists around its own writes; a
        // remembered item list would lack the source it has just created.
        const auto projection = obs_.read_projection();
        read_ahead(Reads::identity);
        checked_identity();
    }
    const ControlBinding& b = bound();
    // `configure` calls the guard before each of its writes, up to twice when it creates the
    // source and lays it out.
    return artwork_.configure(b.scene, b.owner, file, allow_visible,
                              write_guard(std::move(before_write), require_program));
}

std::string ControlObs::artwork_notice() const {
    // Judges by the flags of the last validation and sends no request. An unbound layer gives no
    // notice.
    if (artwork_.binding() && !(artwork_.layout_valid() && artwork_.top_valid()))
        return " Заставка перемещена; для ночи используется тёмный экран. Её положение сохранено.";
    return "";
}

// The digest comes from the bound file's name, whether or not the picture is selected or visible.
std::optional<std::string> ControlObs::artwork_hash() const {
    if (!artwork_.binding()) return std::nullopt;
    return artwork_.binding()->digest;
}

}  // namespace lumarest
