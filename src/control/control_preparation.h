#pragma once
// Preparing the automation in a scene: the checks of what OBS offers and of the chosen camera and
// microphone, the identities OBS reports for them, and the owned objects — a night screen or
// black-and-white filter of ours already there is adopted after its owner marker is checked, a
// missing one is created hidden or disabled — ending with the night screen's repair.

#include <optional>
#include <string>

#include "control/control_binding.h"

namespace lumarest {

class ControlReads;

class ControlPreparation {
public:
    // `binding` is the owner's, the one `reads` looks at.
    ControlPreparation(ControlReads& reads, std::optional<ControlBinding>& binding);

    // Binds `binding` to `scene`, `camera` and `microphone` and returns it. A failure leaves it
    // unbound; what was already written to OBS stays.
    ControlBinding prepare(const std::string& scene, const std::string& camera, const std::string& microphone);

private:
    ControlBinding prepare_steps(const std::string& scene, const std::string& camera, const std::string& microphone);

    ControlReads& reads_;
    std::optional<ControlBinding>& binding_;
};

}  // namespace lumarest
