/*
 * Turns a prepared binding into JSON and back, and checks that it belongs to this installation.
 * Reading is strict: a missing or mistyped member throws, so no half-filled binding is returned.
 * Both directions use the same ten keys, so a new member has to be added to both.
 */
#include "control/control_binding.h"

#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_identity.h"

namespace lumarest {

namespace {

std::string text_of(const json& value, const char* key) {
    const json& text = member(value, key);
    // Tests the type alone; an empty text passes.
    if (!text.is_string()) throw ValueError("control_binding_malformed");
    return text.get<std::string>();
}

}  // namespace

json ControlBinding::to_json() const {
    return json{{"scene", scene},         {"camera", camera},      {"microphone", microphone}, {"cover", cover},
                {"filter", filter},       {"owner", owner},        {"inputs", inputs},         {"cards", cards},
                {"coverKind", coverKind}, {"sceneUuid", sceneUuid}};
}

ControlBinding ControlBinding::from_json(const json& value) {
    ControlBinding binding;
    binding.scene = text_of(value, "scene");
    binding.camera = text_of(value, "camera");
    binding.microphone = text_of(value, "microphone");
    binding.cover = text_of(value, "cover");
    binding.filter = text_of(value, "filter");
    binding.owner = text_of(value, "owner");
    const json& inputs = member(value, "inputs");
    if (!inputs.is_object()) throw ValueError("control_binding_malformed");
    // The values are later compared with the ids OBS reports, so they must be texts. An empty
    // object passes.
    for (const auto& [name, uuid] : inputs.items())
        if (!uuid.is_string()) throw ValueError("control_binding_malformed");
    binding.inputs = inputs;
    binding.cards = text_of(value, "cards");
    binding.coverKind = text_of(value, "coverKind");
    binding.sceneUuid = text_of(value, "sceneUuid");
    return binding;
}

void require_own_binding(const ControlBinding& binding, const ObsIdentity& identity) {
    // Both must match: the right owner token with another cards source is refused too.
    if (binding.owner != identity.owner || binding.cards != identity.inputName)
        throw RuntimeError("Прежние источники принадлежат другой программе. Эфир сохранён");
}

}  // namespace lumarest
