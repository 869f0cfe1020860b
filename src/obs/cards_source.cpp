// The cards source: the one browser source that the program creates and owns in OBS.
// A source is ours only by name, kind and owner marker together; the name alone proves nothing.

#include <algorithm>

#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr const char* BROWSER_SOURCE = "browser_source";
// The marker is stored among the source's own settings, beside the url and size, so one
// GetInputSettings reply is enough to tell whose source it is.
constexpr const char* OWNER_KEY = "raveltoGraphicsOwner";
// Settings an existing source keeps when it has them: the operator's size and options.
constexpr std::array<const char*, 5> KEPT_SETTINGS{"width", "height", "reroute_audio", "shutdown",
                                                   "restart_when_active"};
// Read back at the end of prepare. The three on/off options are left out, so a difference in them
// does not fail the preparation.
constexpr std::array<const char*, 4> CONFIRMED_SETTINGS{"url", "width", "height", OWNER_KEY};

bool same_value(const json& a, const json& b) {
    return canonical_json(a) == canonical_json(b);
}

// Insists on an integer because the id is kept in PreparedCards and compared with later replies; a
// plain conversion would quietly cut a fractional 7.5 down to 7.
long long item_id_of(const json& item) {
    const json& id = member(item, "sceneItemId");
    if (!id.is_number_integer()) throw Error("obs_malformed_reply");
    return id.get<long long>();
}

}  // namespace

// Matches by name alone, so it only picks out scene items. Ownership is proved separately, by kind
// and marker, before existing settings are overwritten.
bool ObsAdapter::is_cards_item(const json& item) const {
    return member(item, "sourceName") == identity_.inputName;
}

// Can return several items, because OBS lets one source be placed in the same scene more than
// once; prepare has to rule that out.
std::vector<json> ObsAdapter::cards_items(const std::string& scene) {
    const json reply = request("GetSceneItemList", json{{"sceneName", scene}});
    std::vector<json> items;
    for (const json& item : member(reply, "sceneItems"))
        if (is_cards_item(item)) items.push_back(item);
    return items;
}

bool ObsAdapter::item_enabled(const std::string& scene, const json& item_id) {
    const json reply = request("GetSceneItemEnabled", json{{"sceneName", scene}, {"sceneItemId", item_id}});
    return is_true(member(reply, "sceneItemEnabled"));
}

// Brings the source to the wanted settings, makes sure the scene holds exactly one item of it,
// reads the result back and only then records the preparation. New inputs and new items start
// hidden, so nothing appears on air before the operator calls show.
bool ObsAdapter::prepare(const std::string& scene) {
    std::lock_guard hold(lock_);
    // Checked against the remembered scene list, without asking OBS. An unknown scene fails here,
    // before the earlier preparation is forgotten.
    const auto known = scenes_.get();
    if (std::find(known.begin(), known.end(), scene) == known.end()) throw ValueError("Выберите существующую сцену");
    // Cleared before the first request: if a later step fails, show and replace_renderer refuse to
    // run instead of acting on an item that may no longer fit.
    prepared_.set(std::nullopt);

    const std::string& name = identity_.inputName;
    const std::string url = renderer_url_.get();
    const json inputs = request("GetInputList");
    const auto& list = member(inputs, "inputs");
    const bool exists =
        std::any_of(list.begin(), list.end(), [&](const json& input) { return member(input, "inputName") == name; });

    const json video = request("GetVideoSettings");
    // A new source takes the size of the base canvas, so at scale 1 and position 0,0 it covers the
    // canvas exactly.
    json settings{{"url", url},
                  {"width", member(video, "baseWidth")},
                  {"height", member(video, "baseHeight")},
                  {"reroute_audio", false},
                  {"shutdown", false},
                  {"restart_when_active", false},
                  {OWNER_KEY, identity_.owner}};

    // Kind and marker are both checked before the first write, so a foreign source that happens to
    // have our name keeps its settings.
    if (exists) {
        const json current = request("GetInputSettings", json{{"inputName", name}});
        const json& own = member(current, "inputSettings");
        if (member(current, "inputKind") != BROWSER_SOURCE || member(own, OWNER_KEY) != identity_.owner)
            throw RuntimeError("Источник с этим именем не принадлежит пакету; настройки сохранены");
        // From here on `settings` describes what OBS should hold. With a 1920 canvas and an
        // operator's width of 1280, it carries 1280, and the read-back below expects 1280 too.
        for (const char* key : KEPT_SETTINGS)
            if (own.contains(key)) settings[key] = own.at(key);
        // When the address already matches, nothing is written and can_refresh_ is not consulted.
        if (!same_value(member(own, "url"), json(url))) {
            if (can_refresh_) {
                bool visible = false;
                for (const json& item : cards_items(scene)) {
                    if (item_enabled(scene, member(item, "sceneItemId"))) {
                        visible = true;
                        break;
                    }
                }
                // Only cards visible in this scene need the go-ahead; hidden ones can be repointed
                // at any time. Without a can_refresh_ callback the whole check is skipped.
                if (visible && !can_refresh_())
                    throw RuntimeError("Дождитесь актуальной игры. Видимые плашки и эфир сохранены");
            }
            // With overlay, OBS merges these keys into the existing settings, so any others the
            // source has survive.
            request("SetInputSettings", json{{"inputName", name}, {"inputSettings", settings}, {"overlay", true}});
        }
    } else {
        request("CreateInput", json{{"sceneName", scene},
                                    {"inputName", name},
                                    {"inputKind", BROWSER_SOURCE},
                                    {"inputSettings", settings},
                                    {"sceneItemEnabled", false}});
    }

    // Asked after both branches, since CreateInput also makes a scene item. With two or more items
    // there is no telling which one show should switch, so the choice is left to the operator.
    auto items = cards_items(scene);
    if (items.size() > 1) throw RuntimeError("В сцене несколько наших плашек; выберите нужный источник в OBS");
    if (items.empty()) {
        // Adopts a source that lives only in other scenes (or lost its item here).
        request("CreateSceneItem", json{{"sceneName", scene}, {"sourceName", name}, {"sceneItemEnabled", false}});
        items = cards_items(scene);
        if (items.size() != 1) throw RuntimeError("OBS не подтвердил восстановление плашек");
    }
    const long long item_id = item_id_of(items.front());

    // Only a newly created source is placed at the origin; an existing one keeps the position and
    // scale it has.
    if (!exists) {
        request("SetSceneItemTransform",
                json{{"sceneName", scene},
                     {"sceneItemId", item_id},
                     {"sceneItemTransform",
                      json{{"positionX", 0.0}, {"positionY", 0.0}, {"scaleX", 1.0}, {"scaleY", 1.0}}}});
    }

    // Success is judged by what OBS now reports, not by the write having been accepted.
    const json written = request("GetInputSettings", json{{"inputName", name}});
    const json& back = member(written, "inputSettings");
    for (const char* key : CONFIRMED_SETTINGS)
        if (!same_value(member(back, key), settings.at(key))) throw RuntimeError("OBS не подтвердил оформление");

    const bool visible = item_enabled(scene, item_id);
    // Set last, after every request that can fail, so a recorded preparation means that all the
    // checks above passed.
    prepared_.set(PreparedCards{scene, item_id});
    return visible;
}

// Switches only the item that prepare recorded, after checking that it is still in the scene, and
// reads the state back afterwards.
void ObsAdapter::show(bool visible) {
    const auto prepared = prepared_.get();
    if (!prepared) throw RuntimeError("Сначала подготовьте плашки");
    const json reply = request("GetSceneItemList", json{{"sceneName", prepared->sceneName}});
    const auto& items = member(reply, "sceneItems");
    const bool present = std::any_of(items.begin(), items.end(), [&](const json& item) {
        return is_cards_item(item) && member(item, "sceneItemId") == prepared->sceneItemId;
    });
    if (!present) {
        // Forgetting the preparation makes further calls stop at the first check until prepare has
        // run again.
        prepared_.set(std::nullopt);
        throw RuntimeError("Источник изменён в OBS; подготовьте заново");
    }
    request("SetSceneItemEnabled", json{{"sceneName", prepared->sceneName},
                                        {"sceneItemId", prepared->sceneItemId},
                                        {"sceneItemEnabled", visible}});
    if (item_enabled(prepared->sceneName, prepared->sceneItemId) != visible)
        throw RuntimeError("OBS не подтвердил видимость");
}

// Everything up to before_write only reads, so a refusal there leaves OBS as it was. From the
// write onwards a failure goes through revert_renderer and is then rethrown.
void ObsAdapter::replace_renderer(const std::string& old_url, const std::string& new_url,
                                  const std::function<void()>& before_write) {
    std::lock_guard hold(lock_);
    const auto prepared = prepared_.get();
    if (!prepared) throw RuntimeError("Сначала подготовьте плашки в выбранной сцене");
    const std::string& name = identity_.inputName;
    const json reply = request("GetSceneItemList", json{{"sceneName", prepared->sceneName}});
    const auto& items = member(reply, "sceneItems");
    if (std::none_of(items.begin(), items.end(), [&](const json& item) {
            return is_cards_item(item) && member(item, "sceneItemId") == prepared->sceneItemId;
        }))
        throw RuntimeError(cards_refusal::ITEM_GONE);

    const json current = request("GetInputSettings", json{{"inputName", name}});
    const json& before = member(current, "inputSettings");
    if (member(current, "inputKind") != BROWSER_SOURCE || member(before, OWNER_KEY) != identity_.owner ||
        member(before, "url") != old_url)
        throw RuntimeError(cards_refusal::SOURCE_CHANGED);
    // Remembered so that a change of visibility during the exchange is noticed and the new address
    // withdrawn.
    const bool visible = item_enabled(prepared->sceneName, prepared->sceneItemId);

    // Stands outside the try block: if it fails, nothing has been written and there is nothing to
    // revert.
    if (before_write) before_write();
    try {
        // The write itself is inside the try block because a timeout does not tell whether OBS
        // applied it; the revert reads the address to find out.
        request("SetInputSettings",
                json{{"inputName", name}, {"inputSettings", json{{"url", new_url}}}, {"overlay", true}});
        const json written = request("GetInputSettings", json{{"inputName", name}});
        const json& after = member(written, "inputSettings");
        // Keys that OBS added on its own are allowed; every key that was there must stay as it was.
        bool confirmed = member(after, "url") == new_url;
        // If width was 1920 and is now 1280, the change is not confirmed; a key that exists only
        // in `after` is not looked at.
        for (const auto& [key, value] : before.items())
            if (key != "url" && !same_value(member(after, key), value)) confirmed = false;
        if (!confirmed) throw RuntimeError(cards_refusal::NOT_CONFIRMED);
        if (item_enabled(prepared->sceneName, prepared->sceneItemId) != visible)
            throw RuntimeError(cards_refusal::VISIBILITY_CHANGED);
    } catch (...) {
        revert_renderer(old_url, new_url);
        throw;
    }
    // Updated only after confirmation, so after a failure prepare still points the source at the
    // previous address.
    renderer_url_.set(new_url);
}

void ObsAdapter::revert_renderer(const std::string& old_url, const std::string& new_url) {
    // Puts the old address back, but only over our own write; the first failure is the one reported.
    try {
        const json name{{"inputName", identity_.inputName}};
        const json current = request("GetInputSettings", name);
        const json& settings = member(current, "inputSettings");
        // If the address is no longer new_url, either the write never took effect or someone has
        // changed it since; both cases are left alone.
        if (member(settings, "url") == new_url && member(settings, OWNER_KEY) == identity_.owner)
            request(
                "SetInputSettings",
                json{{"inputName", identity_.inputName}, {"inputSettings", json{{"url", old_url}}}, {"overlay", true}});
    } catch (...) {
        // Ignored: the failure that made the revert necessary is what the operator must see.
    }
}

}  // namespace lumarest
