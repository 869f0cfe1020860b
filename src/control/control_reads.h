#pragma once
// What the camera and microphone automation reads of the objects it bound: the checks that the
// scene, the camera, the microphone and the owned objects are still the prepared ones, the plan of
// which reads a check needs (sent ahead in request batches inside a read projection), and the
// snapshot record of the observed state.
//
// A view over the binding and the artwork layer that its owner keeps; it holds no state of its own
// and writes nothing.

#include <optional>
#include <string>

#include "control/control_binding.h"
#include "core/json_text.h"

namespace lumarest {

class ControlArtwork;
class ObsAdapter;

class ControlReads {
public:
    // How much a read projection reads ahead. Each depth adds to the one before: the identity
    // check, the scene's items, the night screen's layout, the artwork's validation, the whole
    // snapshot.
    enum class Depth { identity, items, layout, artwork, snapshot };

    // `binding` and `artwork` are the owner's and must outlive this view.
    ControlReads(ObsAdapter& obs, const std::optional<ControlBinding>& binding, ControlArtwork& artwork);

    // The binding; fails with "control_not_prepared" while there is none.
    const ControlBinding& bound() const;

    // The prepared scene's "GetSceneItemList" reply.
    json items();
    // The sceneItemId of the single item of `source` in the prepared scene.
    long long item(const std::string& source);
    // The night screen's "GetInputSettings" reply.
    json cover_settings();
    // The night screen's settings reply; fails unless everything prepared is still in place.
    json checked_identity();
    // Fails unless the night screen covers the frame and lies above everything but the artwork.
    void validate_cover();

    // Sends ahead, in two request batches, what the checks of `depth` will ask for: first every read
    // that the binding names, then those that need an id from the scene's item list. Only inside a
    // read projection.
    void read_ahead(Depth depth);
    // The observed state (a snapshot record) read inside one read projection; it fails when
    // anything prepared was replaced, moved or tampered with.
    json snapshot();

    ObsAdapter& obs() { return obs_; }
    ControlArtwork& artwork() { return artwork_; }

private:
    ObsAdapter& obs_;
    const std::optional<ControlBinding>& binding_;
    ControlArtwork& artwork_;
};

}  // namespace lumarest
