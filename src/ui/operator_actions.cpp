/*
 * Derives what the operator may do from the connection, the running action and the two scene
 * names, keeping no state.
 */
#include "ui/operator_actions.h"

namespace lumarest {

ActionRecord operator_actions(const ActionInputs& inputs) {
    const bool available = inputs.connected && !inputs.busy;
    const std::string prepared = inputs.prepared_scene.value_or(std::string());
    ActionRecord record;
    record.connect = !inputs.busy;
    record.prepare = available && !inputs.scene.empty();
    // The empty check matters: two empty names would compare equal.
    record.show = available && !inputs.scene.empty() && inputs.scene == prepared;
    record.hide = available && !prepared.empty();
    record.busy = inputs.busy;
    record.scene = inputs.scene;
    return record;
}

}  // namespace lumarest
