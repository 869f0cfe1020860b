#pragma once
// Which of the main tab's actions the operator may take now.

#include <optional>
#include <string>

namespace lumarest {

// What the main tab enables; also the argument of MainPanel::render_actions.
struct ActionRecord {
    bool connect = false;
    bool prepare = false;
    bool show = false;
    bool hide = false;
    bool busy = false;
    std::string scene;  // the selected scene, "" when none
};

// The arguments of operator_actions, meant to be passed by name:
// operator_actions({.busy = ..., .connected = ..., .scene = ..., .prepared_scene = ...}).
struct ActionInputs {
    bool busy = false;
    bool connected = false;
    std::string scene;
    std::optional<std::string> prepared_scene;  // an empty name counts as none
};

// The cards can be hidden in a scene prepared earlier while another scene is selected,
// but shown only in the scene where they were prepared.
ActionRecord operator_actions(const ActionInputs& inputs);

}  // namespace lumarest
