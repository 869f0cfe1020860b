#pragma once
// The last step of preparing the automation: the owned night screen gets exactly one item in the
// prepared scene, fills the base canvas and lies above every other item except the club artwork.
// It repairs only while the night screen is hidden: a visible one is never resized, moved or
// reordered, and the hidden state is checked again before each write.

namespace lumarest {

class ControlReads;

// `reads` must be bound. Fails with the operator's message; what was already written stays.
void repair_owned_cover(ControlReads& reads);

}  // namespace lumarest
