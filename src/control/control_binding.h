#pragma once
// What a preparation of the automation binds: the scene, camera and microphone that the operator
// chose, the identities OBS reported for them, and the names of the objects the program owns.
// The journal keeps it as a JSON object with the members in this order.

#include <string>

#include "core/json_text.h"

namespace lumarest {

struct ObsIdentity;

struct ControlBinding {
    std::string scene;
    std::string camera;
    std::string microphone;
    std::string cover;             // the night screen's name
    std::string filter;            // the black-and-white filter's name
    std::string owner;             // the owner token
    json inputs = json::object();  // input name -> inputUuid of the camera and the microphone
    std::string cards;             // the cards source's name
    std::string coverKind;         // the colour source kind of the night screen
    std::string sceneUuid;

    json to_json() const;
    // Fails with ValueError "control_binding_malformed" unless every member is there with its type.
    static ControlBinding from_json(const json& value);
};

// Fails with RuntimeError unless the binding was made by this installation: the same owner token
// and the same cards source.
void require_own_binding(const ControlBinding& binding, const ObsIdentity& identity);

}  // namespace lumarest
