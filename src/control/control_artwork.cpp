/*
 * Ties one owned OBS image input to a digest-checked picture of the artwork cache. Adopting an
 * input and pointing it at a picture both fill the shared binding and then validate it against
 * OBS, which also refreshes the placement flags that readiness depends on. Showing and raising the
 * picture validate again first, since the operator can change the scene between calls. The binding
 * is replaced before the last steps of a configuration, so a caller that sees one fail needs the
 * state it saved beforehand to go back.
 */
#include "control/control_artwork.h"

#include <algorithm>

#include "control/artwork_cache.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_values.h"
#include "core/sha256.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr std::size_t DIGEST_LENGTH = 64;
constexpr std::string_view PICTURE_EXTENSION = ".jpg";

constexpr const char* NOT_ACCEPTABLE = "Недопустимый файл заставки клуба";
constexpr const char* DAMAGED = "Файл заставки клуба повреждён";
constexpr const char* NOT_OURS = "Источник заставки не принадлежит программе";

bool is_picture_name(std::string_view name) {
    if (name.size() != DIGEST_LENGTH + PICTURE_EXTENSION.size() || !name.ends_with(PICTURE_EXTENSION)) return false;
    // The exact length test above (64 + 4 = 68 bytes) keeps this fixed range inside the name.
    // Uppercase hex digits are refused.
    return std::all_of(name.begin(), name.begin() + DIGEST_LENGTH,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Top-left anchored and scaled to fit inside the base canvas with its aspect kept.
json fill_frame(const json& video) {
    // The bounds are the whole canvas, so a 1000x1000 picture on a 1920x1080 canvas is drawn at
    // 1080x1080.
    return json{{"positionX", 0.0},
                {"positionY", 0.0},
                {"alignment", 5},
                {"boundsAlignment", 0},
                {"boundsType", "OBS_BOUNDS_SCALE_INNER"},
                {"boundsWidth", member(video, "baseWidth")},
                {"boundsHeight", member(video, "baseHeight")},
                {"rotation", 0.0},
                {"scaleX", 1.0},
                {"scaleY", 1.0}};
}

}  // namespace

ControlArtwork::ControlArtwork(ObsAdapter& obs) : obs_(obs) {}

// Reads the binding unchecked, so callers must make sure that one is set.
std::optional<json> ControlArtwork::item_in(const json& items_reply) const {
    const auto rows = rows_of(items_reply, binding_->name);
    if (rows.size() > 1) throw RuntimeError("В сцене несколько наших заставок клуба. Режим Ручной");
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::optional<json> ControlArtwork::item() {
    if (!binding_) return std::nullopt;
    return item_in(obs_.request("GetSceneItemList", json{{"sceneName", binding_->scene}}));
}

std::filesystem::path ControlArtwork::validate_file(const std::filesystem::path& file) const {
    namespace fs = std::filesystem;
    // Tested on the path as given, because only the parent folder is resolved below and a link in
    // the file's own place would otherwise be followed.
    if (fs::is_symlink(fs::symlink_status(file))) throw RuntimeError(NOT_ACCEPTABLE);
    // A bare file name has an empty parent, which canonical cannot resolve, so the current folder
    // stands in. Both sides of the comparison are resolved, so different spellings of the cache
    // folder match.
    const fs::path folder = fs::canonical(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    if (folder != fs::canonical(obs_.root() / ArtworkCache::DIRECTORY)) throw RuntimeError(NOT_ACCEPTABLE);
    const std::string name = path_to_utf8(file.filename());
    if (!is_picture_name(name)) throw RuntimeError(NOT_ACCEPTABLE);
    // Checked before reading, so an oversized file is not loaded into memory. Exactly 8388608
    // bytes still passes.
    if (fs::file_size(file) > std::uintmax_t(ArtworkCache::LIMIT)) throw RuntimeError(DAMAGED);
    const std::string bytes = read_file(file);
    // The file may have grown since its size was read.
    if (bytes.size() > std::uintmax_t(ArtworkCache::LIMIT) || sha256_hex(bytes) != name.substr(0, DIGEST_LENGTH))
        throw RuntimeError(DAMAGED);
    // Built on the resolved folder, so one picture gives one text however it was addressed;
    // configure relies on this to recognise the picture already bound.
    return (folder / file.filename()).make_preferred();
}

json ControlArtwork::input_settings(const ArtworkBinding& binding) const {
    return json{{"file", binding.file}, {"unload", false}, {CONTROL_OWNER_KEY, binding.owner}};
}

void ControlArtwork::attach(const std::string& scene, const std::string& owner) {
    // Clearing first means that each early return or failure below leaves the layer unbound.
    restore(State{});
    const std::string name = owned_name(ARTWORK_PREFIX, owner);
    if (input_named(obs_.request("GetInputList"), name).is_null()) return;
    const json settings = obs_.request("GetInputSettings", json{{"inputName", name}});
    if (!owned_input(settings, IMAGE_KIND, owner)) throw RuntimeError(NOT_OURS);
    const std::string file = text_or_empty(member(member(settings, "inputSettings"), "file"));
    const auto accepted = validate_file(path_from_utf8(file));
    // Keeps the file text as OBS reported it, not the accepted path, because validate compares it
    // with OBS's answer character by character.
    binding_ = ArtworkBinding{scene, owner, name, file, path_to_utf8(accepted.stem())};
    selected_ = true;
    try {
        validate();
    } catch (...) {
        restore(State{});
        throw;
    }
}

bool ControlArtwork::configure(const std::string& scene, const std::string& owner,
                               const std::optional<std::filesystem::path>& file, bool allow_visible,
                               const BeforeWrite& before_write) {
    if (!file) {
        selected_ = false;
        return false;
    }
    const auto accepted = validate_file(*file);
    const std::string path_text = path_to_utf8(accepted);
    // Same picture: nothing is written, and the layer is selected only if validation passes.
    if (binding_ && binding_->file == path_text) {
        validate();
        selected_ = true;
        return false;
    }
    // A different picture does not replace one that is switched on unless the caller allows it;
    // binding and selection stay as they were.
    if (binding_ && enabled() && !allow_visible) return false;

    const json kinds = member(obs_.request("GetInputKindList"), "inputKinds");
    if (!kinds.is_array() || std::find(kinds.begin(), kinds.end(), json(IMAGE_KIND)) == kinds.end()) {
        selected_ = false;
        return false;
    }
    ArtworkBinding next{scene, owner, owned_name(ARTWORK_PREFIX, owner), path_text, path_to_utf8(accepted.stem())};
    // The name depends on the owner and not on the picture, so a new picture re-points the
    // existing input instead of adding a second one.
    const bool exists = !input_named(obs_.request("GetInputList"), next.name).is_null();
    if (exists) {
        if (!owned_input(obs_.request("GetInputSettings", json{{"inputName", next.name}}), IMAGE_KIND, owner))
            throw RuntimeError(NOT_OURS);
        if (before_write) before_write();
        obs_.request("SetInputSettings",
                     json{{"inputName", next.name}, {"inputSettings", input_settings(next)}, {"overlay", true}});
    } else {
        if (before_write) before_write();
        // Created disabled, so the picture cannot appear on the output before it has been laid
        // out.
        obs_.request("CreateInput", json{{"sceneName", scene},
                                         {"inputName", next.name},
                                         {"inputKind", IMAGE_KIND},
                                         {"inputSettings", input_settings(next)},
                                         {"sceneItemEnabled", false}});
        // Stays set if the layout below is vetoed. The retry reaches that layout only after the
        // earlier state is restored, since a binding that already names this file returns early
        // above.
        layout_pending_ = true;
    }
    // Must come before item(), which looks up the scene and name through the binding.
    binding_ = std::move(next);

    // The layer never adds a scene item for an existing input.
    const auto row = item();
    if (!row) throw RuntimeError("Добавьте нашу заставку клуба в выбранную сцену как существующий источник");
    if (layout_pending_) {
        const json video = obs_.request("GetVideoSettings");
        if (before_write) before_write();
        obs_.request(
            "SetSceneItemTransform",
            json{{"sceneName", scene}, {"sceneItemId", item_id(*row)}, {"sceneItemTransform", fill_frame(video)}});
        layout_pending_ = false;
    }
    selected_ = true;
    validate();
    return true;
}

// A missing item, foreign owner or changed file throws, while a wrong placement or order only
// clears a flag. A throw leaves both flags at their previous values.
void ControlArtwork::validate() {
    if (!binding_) return;
    const json items = obs_.request("GetSceneItemList", json{{"sceneName", binding_->scene}});
    const auto row = item_in(items);
    if (!row) throw RuntimeError("Заставка клуба удалена из сцены. Подготовьте управление снова");
    const json settings = obs_.request("GetInputSettings", json{{"inputName", binding_->name}});
    if (!owned_input(settings, IMAGE_KIND, binding_->owner) ||
        member(member(settings, "inputSettings"), "file") != binding_->file)
        throw RuntimeError("Заставка клуба изменена оператором. Режим Ручной");

    const long long id = item_id(*row);
    const json transform =
        member(obs_.request("GetSceneItemTransform", json{{"sceneName", binding_->scene}, {"sceneItemId", id}}),
               "sceneItemTransform");
    const json video = obs_.request("GetVideoSettings");
    const json expected{{"positionX", 0.0},
                        {"positionY", 0.0},
                        {"boundsWidth", member(video, "baseWidth")},
                        {"boundsHeight", member(video, "baseHeight")},
                        {"rotation", 0.0},
                        {"cropLeft", 0.0},
                        {"cropRight", 0.0},
                        {"cropTop", 0.0},
                        {"cropBottom", 0.0}};
    layout_valid_ =
        member(transform, "boundsType") == "OBS_BOUNDS_SCALE_INNER" && transform_within(transform, expected, -1.0);
    // With no largest index the comparison uses -1, which no real item index equals, so the flag
    // becomes false.
    top_valid_ = member(*row, "sceneItemIndex") == largest_index(items).value_or(-1);
}

void ControlArtwork::restore_top() {
    if (!binding_) return;
    validate();
    if (!layout_valid_) return;  // a picture the operator moved stays where it is
    // The list is read afresh because validate keeps its own copy to itself. If the largest index
    // is 4 and the picture is at 2, it is moved to 4.
    const json items = obs_.request("GetSceneItemList", json{{"sceneName", binding_->scene}});
    const auto row = item_in(items);
    const auto top = largest_index(items);
    if (!row || !top || member(*row, "sceneItemIndex") == *top) return;
    obs_.control_request(
        "SetSceneItemIndex",
        json{{"sceneName", binding_->scene}, {"sceneItemId", item_id(*row)}, {"sceneItemIndex", *top}});
    // Sets the top flag from what OBS now reports instead of assuming that the move took effect.
    validate();
}

bool ControlArtwork::enabled() {
    // Also none while unbound, which makes the binding access below valid.
    const auto row = item();
    if (!row) return false;
    const json reply =
        obs_.request("GetSceneItemEnabled", json{{"sceneName", binding_->scene}, {"sceneItemId", item_id(*row)}});
    return is_true(member(reply, "sceneItemEnabled"));
}

std::optional<json> ControlArtwork::checked_row(bool visible) {
    if (!binding_) {
        if (visible) throw RuntimeError("Заставка клуба ещё не загружена");
        return std::nullopt;
    }
    validate();
    // A separate read after validation, so the item may have vanished in between and is checked
    // again.
    auto row = item();
    if (!row) throw RuntimeError("Заставка клуба удалена из сцены. Подготовьте управление снова");
    return row;
}

void ControlArtwork::show(const std::optional<json>& row, bool visible, const BeforeWrite& before_write) {
    // No row means no write, so the veto callback is not called either.
    if (!row || !binding_) return;
    if (before_write) before_write();
    obs_.request("SetSceneItemEnabled",
                 json{{"sceneName", binding_->scene}, {"sceneItemId", item_id(*row)}, {"sceneItemEnabled", visible}});
}

// The pending layout mark is not part of the state and survives, so an item created before a
// failure is still laid out later.
void ControlArtwork::restore(State state) {
    binding_ = std::move(state.binding);
    selected_ = state.selected;
    layout_valid_ = state.layout_valid;
    top_valid_ = state.top_valid;
}

}  // namespace lumarest
