/*
 * Reads the OBS state that a stored binding describes and puts single properties of it back. A
 * snapshot refills the scene rows, the artwork name and the table of permitted writes, and the
 * other checks answer from these, so they are only as fresh as the last snapshot. A write
 * therefore starts with a new snapshot and takes its permission and its row id from that same
 * read. Missing objects do not fail a snapshot: they read as defaults and are marked as not
 * writable.
 */
#include "control/restoration_adapter.h"

#include "control/control_writes.h"
#include "control/owned_objects.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

RestorationAdapter::RestorationAdapter(ObsAdapter& obs, ControlBinding binding)
    : obs_(obs), binding_(std::move(binding)) {
    // Uses the member, because the parameter has already been moved from.
    require_own_binding(binding_, obs_.identity());
}

std::optional<json> RestorationAdapter::settings(const std::string& input) {
    return settings_or_none(obs_, input);
}

const json& RestorationAdapter::present(const std::string& source) const {
    static const json none;
    const auto found = items_.find(source);
    // A source placed twice in the scene gives null just like a missing one, since it is unclear
    // which row is meant. The reference points into items_ and lasts until the next snapshot
    // clears it.
    return found != items_.end() && found->second.size() == 1 ? found->second.front() : none;
}

bool RestorationAdapter::visible(const std::string& source) {
    const json& row = present(source);
    if (row.is_null()) return false;
    // The row id comes from the last snapshot, but the enabled state is asked afresh.
    const json reply =
        obs_.request("GetSceneItemEnabled", json{{"sceneName", binding_.scene}, {"sceneItemId", item_id(row)}});
    return is_true(member(reply, "sceneItemEnabled"));
}

json RestorationAdapter::snapshot() {
    const ControlBinding& b = binding_;
    artwork_name_ = owned_name(ARTWORK_PREFIX, b.owner);

    const json scenes = obs_.request("GetSceneList");
    const json scene = scene_named(scenes, b.scene);
    // The name alone is not enough: a scene deleted and created again under the same name has
    // another UUID. Then items_ stays empty, every source reads as hidden and no write is allowed.
    const bool scene_ok = !scene.is_null() && member(scene, "sceneUuid") == b.sceneUuid;
    const json inputs = obs_.request("GetInputList");

    items_.clear();
    if (scene_ok) {
        const json reply = obs_.request("GetSceneItemList", json{{"sceneName", b.scene}});
        for (const json& row : member(reply, "sceneItems")) {
            const json& source = member(row, "sourceName");
            if (source.is_string()) items_[source.get<std::string>()].push_back(row);
        }
    }

    // These defaults stay when the microphone is missing or replaced; allowed_ tells them from
    // real readings.
    bool muted = false;
    double volume = 1.0;
    const json microphone = input_named(inputs, b.microphone);
    bool microphone_ok =
        scene_ok && !microphone.is_null() && member(microphone, "inputUuid") == member(b.inputs, b.microphone);
    if (microphone_ok) {
        const json fields{{"inputName", b.microphone}};
        try {
            muted = is_true(member(obs_.control_request("GetInputMute", fields), "inputMuted"));
            const json mul = member(obs_.control_request("GetInputVolume", fields), "inputVolumeMul");
            if (mul.is_number()) volume = mul.get<double>();
        } catch (const ObsRequestError& error) {
            // The input can vanish between the list and these reads, which counts as missing; any
            // other refusal ends the snapshot.
            if (error.code != OBS_NOT_FOUND) throw;
            microphone_ok = false;
        }
    }

    const auto owned_present = [&](const std::string& name, std::string_view kind) {
        if (input_named(inputs, name).is_null()) return false;
        const auto reply = settings(name);
        // Ownership needs all of these: a matching scene, exactly one row, and settings with the
        // right kind and owner.
        return scene_ok && !present(name).is_null() && reply && owned_input(*reply, kind, b.owner);
    };
    const bool cover_ok = owned_present(b.cover, b.coverKind);

    bool filter_ok = false;
    bool grayscale = false;
    if (scene_ok) {
        const json filter =
            filter_named(obs_.control_request("GetSourceFilterList", json{{"sourceName", b.scene}}), b.filter);
        filter_ok = !filter.is_null() && owned_filter(filter, b.owner);
        // A filter of the same name without our marker is not read: grayscale stays false and may
        // not be written.
        if (filter_ok)
            grayscale = is_true(
                member(obs_.control_request("GetSourceFilter", json{{"sourceName", b.scene}, {"filterName", b.filter}}),
                       "filterEnabled"));
    }

    const bool artwork_ok = owned_present(artwork_name_, IMAGE_KIND);
    // Camera and cards have no entry here, so can_restore refuses them although the snapshot
    // reports them.
    allowed_ = {{"muted", microphone_ok}, {"cover", cover_ok}, {"grayscale", filter_ok}, {"artwork", artwork_ok}};

    const json& program = member(scenes, "currentProgramSceneName");
    return json{{"muted", muted},
                {"volume", volume},
                {"cover", visible(b.cover)},
                {"artwork", visible(artwork_name_)},
                {"grayscale", grayscale},
                {"camera", visible(b.camera)},
                {"cards", visible(b.cards)},
                {"program", program.is_string() ? program : json("")}};
}

bool RestorationAdapter::can_restore(const std::string& key, bool value) const {
    const auto found = allowed_.find(key);
    if (found == allowed_.end() || !found->second) return false;
    // For an owned cover, false (hide) is allowed and true (show) is refused.
    if (key == "cover" || key == "artwork") return !value;
    return key == "muted" || key == "grayscale";
}

void RestorationAdapter::set(const std::string& key, bool value, const BeforeWrite& before_write,
                             bool /*require_program*/) {
    const ControlKey which = control_key(key);  // a name from the journal, refused before any read
    snapshot();
    if (!can_restore(key, value)) throw RuntimeError("Источник изменён или удалён. Остальные настройки сохранены");
    // Runs after all reads and right before the write, so a throw from it leaves OBS unchanged.
    if (before_write) before_write();
    const ControlBinding& b = binding_;
    switch (which) {
        case ControlKey::muted:
            obs_.control_request("SetInputMute", json{{"inputName", b.microphone}, {"inputMuted", value}});
            return;
        case ControlKey::grayscale:
            obs_.control_request("SetSourceFilterEnabled",
                                 json{{"sourceName", b.scene}, {"filterName", b.filter}, {"filterEnabled", value}});
            return;
        case ControlKey::cover:
        case ControlKey::artwork: {
            // Cannot be null here: can_restore passed, which required exactly one row in this same
            // snapshot.
            const json& row = present(which == ControlKey::cover ? b.cover : artwork_name_);
            obs_.request("SetSceneItemEnabled",
                         json{{"sceneName", b.scene}, {"sceneItemId", item_id(row)}, {"sceneItemEnabled", value}});
            return;
        }
    }
}

}  // namespace lumarest
