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
// It keeps the binding and the artwork layer; its parts do the work: the preparation, the reads
// (the checks, the read plan and the snapshot) and the writes.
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
#include "control/control_preparation.h"
#include "control/control_reads.h"
#include "control/control_writes.h"
#include "core/json_text.h"

namespace lumarest {

class ObsAdapter;
class RestorationAdapter;

class ControlObs {
public:
    using BeforeWrite = std::function<void()>;

    explicit ControlObs(ObsAdapter& obs);
    // Its parts look at its binding and artwork layer.
    ControlObs(const ControlObs&) = delete;
    ControlObs& operator=(const ControlObs&) = delete;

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

    // The observed state (a snapshot record) read inside one read projection; it fails when
    // anything prepared was replaced, moved or tampered with.
    json snapshot();
    // Writes one managed property after checking the bound objects. Each write runs, after the
    // checks, a guard that refuses while another scene is on program (when asked), then
    // `before_write`.
    void set(ControlKey key, bool value, BeforeWrite before_write = {}, bool require_program = false);
    // The same for a key named by a record: a text that names no managed property fails with
    // ValueError before anything is sent.
    void set(std::string_view key, bool value, BeforeWrite before_write = {}, bool require_program = false);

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
    ObsAdapter& obs_;
    std::optional<ControlBinding> binding_;
    ControlArtwork artwork_;
    ControlReads reads_;
    ControlPreparation preparation_;
    ControlWrites writes_;
};

}  // namespace lumarest
