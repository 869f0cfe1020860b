#pragma once
// The only way the camera and microphone automation talks to OBS. It binds one prepared scene, a
// camera in it, a microphone, and three objects that the program owns: the night screen (an opaque
// colour source over the camera), the black-and-white filter on the scene and the club artwork.
// It never starts or stops the stream, never switches scenes and never writes to the camera; its
// writes are the microphone's mute, the filter's state, the visibility of its own objects, and the
// creation and placement of those objects while preparing. Before every read-out and write it
// checks that the scene, the camera and the microphone are still the ones OBS reported at
// preparation.
//
// No lock of its own: the control worker is its only caller, the OBS client serialises each
// request, and other threads' cards requests may come between two of these requests; hence the
// fresh identity check and the caller's guard before every write.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/control_artwork.h"
#include "control/control_binding.h"
#include "core/json_text.h"

namespace lumarest {

class ObsAdapter;
class RestorationAdapter;

class ControlObs {
public:
    using BeforeWrite = std::function<void()>;

    explicit ControlObs(ObsAdapter& obs);

    // A request of the control allow-list, when OBS offers it.
    json call(std::string_view type, const json& fields = json::object());
    // The prepared scene's "GetSceneItemList" reply.
    json items();
    // The sceneItemId of the single item of `source` in the prepared scene.
    long long item(const std::string& source);
    // The night screen's "GetInputSettings" reply.
    json cover_settings();
    // The night screen's settings reply; fails unless everything prepared is still in place.
    json checked_identity();

    // Prepares the automation in `scene` and returns the new binding. Creates what is missing of
    // the owned objects, hidden or disabled; a failure leaves the adapter unbound.
    ControlBinding prepare(const std::string& scene, const std::string& camera, const std::string& microphone);
    // The day restoration over the same client.
    RestorationAdapter recovery(const ControlBinding& binding);
    // Rebinds to a saved binding without writing and returns its snapshot; a failure puts back
    // what was bound before.
    json resume(const ControlBinding& binding);
    // Forgets the binding and the artwork layer without a request: the adapter is unprepared.
    void release();

    // Fails unless the night screen covers the frame and lies above everything but the artwork.
    void validate_cover();
    // The observed state (a snapshot record) read inside one read projection; it fails when
    // anything prepared was replaced, moved or tampered with.
    json snapshot();
    // Called before each write: refuses while another scene is on program (when asked), then runs
    // `before_write`.
    std::function<void()> write_guard(BeforeWrite before_write, bool require_program);
    void set(const std::string& key, bool value, BeforeWrite before_write = {}, bool require_program = false);

    // The club artwork: true when the source was created or re-pointed to `file`.
    bool prepare_artwork(const std::optional<std::filesystem::path>& file, bool allow_visible = false,
                         BeforeWrite before_write = {}, bool require_program = false);
    bool artwork_ready() const { return artwork_.ready(); }
    // A text to append to another message while the bound artwork is moved or covered, else "".
    std::string artwork_notice() const;
    std::optional<std::string> artwork_hash() const;

    const std::optional<ControlBinding>& binding() const { return binding_; }
    ControlArtwork& artwork() { return artwork_; }
    ObsAdapter& obs() { return obs_; }

private:
    // What the checks inside a read projection will ask for, sent ahead in two request batches:
    // first every read that the binding names, then those that need an id from the scene's item
    // list. Each depth adds to the one before: the identity check, the scene's items, the night
    // screen's layout, the artwork's validation, the whole snapshot.
    enum class Reads { identity, items, layout, artwork, snapshot };
    void read_ahead(Reads reads);
    ControlBinding prepare_steps(const std::string& scene, const std::string& camera, const std::string& microphone);
    const ControlBinding& bound() const;
    // A write: the guard, then the request through the list that holds it.
    void write(const std::function<void()>& guard, std::string_view type, const json& fields);

    ObsAdapter& obs_;
    std::optional<ControlBinding> binding_;
    ControlArtwork artwork_;
};

}  // namespace lumarest
