/*
 * Sends the automation's property changes to OBS, each behind checks of the objects it touches. A
 * write goes through three stages: checks on data read together inside a projection, then the
 * guard, which asks OBS for the program scene again and runs the caller's veto, then the request
 * itself. Any stage stops the write by throwing, so a failure before the request leaves OBS as it
 * was. Artwork requests are delegated to the artwork object, which receives the guard.
 */
#include "control/control_writes.h"

#include <utility>

#include "control/control_artwork.h"
#include "control/control_reads.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

ControlKey control_key(std::string_view text) {
    if (text == "muted") return ControlKey::muted;
    if (text == "grayscale") return ControlKey::grayscale;
    if (text == "cover") return ControlKey::cover;
    if (text == "artwork") return ControlKey::artwork;
    throw ValueError("Управление этим свойством не разрешено");
}

ControlWrites::ControlWrites(ControlReads& reads) : reads_(reads) {}

std::function<void()> ControlWrites::guard(BeforeWrite before_write, bool require_program) {
    // The returned function captures this, so it must not outlive the ControlWrites object. The
    // veto is moved in and runs last, after the scene request, so a cancellation that arrives
    // during that request still stops the write.
    return [this, before_write = std::move(before_write), require_program] {
        if (require_program &&
            member(reads_.obs().request("GetSceneList"), "currentProgramSceneName") != reads_.bound().scene)
            throw RuntimeError("В эфире другая сцена. Авто ожидает");
        if (before_write) before_write();
    };
}

void ControlWrites::set(ControlKey key, bool value, BeforeWrite before_write, bool require_program) {
    // The checks read OBS inside one projection; the guard's own read and the write come after it.
    // Hiding the night screen needs no valid layout; showing it, or touching the artwork, does.
    using Depth = ControlReads::Depth;
    ObsAdapter& obs = reads_.obs();
    // Filled only by the case of its own key; the second switch dereferences it in that same case
    // alone.
    std::optional<long long> cover_item;
    std::optional<json> artwork_row;
    {
        const auto projection = obs.read_projection();
        switch (key) {
            case ControlKey::muted:
            case ControlKey::grayscale:
                reads_.read_ahead(Depth::identity);
                reads_.checked_identity();
                break;
            case ControlKey::cover:
                reads_.read_ahead(value ? Depth::layout : Depth::items);
                reads_.checked_identity();
                if (value) reads_.validate_cover();
                // Looked up anew for each write, because an item id kept from earlier would go
                // wrong if the operator deleted and re-added the item.
                cover_item = reads_.item(reads_.bound().cover);
                break;
            case ControlKey::artwork:
                reads_.read_ahead(Depth::artwork);
                reads_.checked_identity();
                reads_.validate_cover();
                artwork_row = reads_.artwork().checked_row(value);
                break;
        }
    }
    const ControlBinding& b = reads_.bound();
    // Built only after the checks and outside the projection's block, so its scene read is not
    // answered from data gathered for the checks.
    const auto write_guard = guard(std::move(before_write), require_program);
    switch (key) {
        case ControlKey::muted:
            // Keep the guard directly before the request in each case: whatever is put between
            // them widens the gap in which the scene or the epoch can change unnoticed.
            write_guard();
            obs.control_request("SetInputMute", json{{"inputName", b.microphone}, {"inputMuted", value}});
            break;
        case ControlKey::grayscale:
            write_guard();
            // The filter hangs on the scene itself, so the scene's name is passed as the source.
            obs.control_request("SetSourceFilterEnabled",
                                json{{"sourceName", b.scene}, {"filterName", b.filter}, {"filterEnabled", value}});
            break;
        case ControlKey::cover:
            write_guard();
            obs.request("SetSceneItemEnabled",
                        json{{"sceneName", b.scene}, {"sceneItemId", *cover_item}, {"sceneItemEnabled", value}});
            break;
        case ControlKey::artwork:
            // Unlike the other cases the guard is passed on, not called here, so show has to run
            // it before what it sends.
            reads_.artwork().show(artwork_row, value, write_guard);
            break;
    }
}

bool ControlWrites::prepare_artwork(const std::optional<std::filesystem::path>& file, bool allow_visible,
                                    BeforeWrite before_write, bool require_program) {
    {
        const auto projection = reads_.obs().read_projection();
        reads_.read_ahead(ControlReads::Depth::identity);
        // Only identity is checked, not the night screen's layout, so a picture can be set up
        // while that layout is not valid.
        reads_.checked_identity();
    }
    const ControlBinding& b = reads_.bound();
    return reads_.artwork().configure(b.scene, b.owner, file, allow_visible,
                                      guard(std::move(before_write), require_program));
}

}  // namespace lumarest
