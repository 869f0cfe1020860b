#pragma once
// The club artwork layer: one owned OBS image source that shows the club's picture over the night
// screen. It is created hidden, placed once to fill the frame, and from then on only validated,
// raised to the top and shown or hidden. Its picture is always a file of the artwork cache, checked
// by name and SHA-256 digest before OBS is pointed at it. A moved or covered picture is no failure:
// the layer is then not ready and nights use the dark screen alone.
//
// Called from the control worker only; each OBS request is serialised by the client, sequences are
// not atomic, and every write is preceded by the caller's `before_write`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json_text.h"

namespace lumarest {

class ObsAdapter;

// The attached image source.
struct ArtworkBinding {
    std::string scene;
    std::string owner;
    std::string name;
    std::string file;    // the path text exactly as sent to OBS
    std::string digest;  // the file name without ".jpg"

    bool operator==(const ArtworkBinding&) const = default;
};

class ControlArtwork {
public:
    // Invoked immediately before each OBS write; vetoes the write by failing.
    using BeforeWrite = std::function<void()>;

    explicit ControlArtwork(ObsAdapter& obs);

    // The bound source's row in the bound scene, or none (also when unbound). Two rows fail.
    std::optional<json> item();
    // The accepted path of a picture in the artwork cache; fails otherwise.
    std::filesystem::path validate_file(const std::filesystem::path& file) const;
    // Adopts an existing owned source read-only; no source leaves the layer unbound.
    void attach(const std::string& scene, const std::string& owner);
    // Points the layer at `file` (none deselects it without touching OBS); true when the OBS source
    // was created or re-pointed.
    bool configure(const std::string& scene, const std::string& owner, const std::optional<std::filesystem::path>& file,
                   bool allow_visible = false, const BeforeWrite& before_write = {});
    // Refreshes `layout_valid` and `top_valid`; fails when the source was removed or tampered with.
    void validate();
    // Moves the picture to the top of the scene, but only while it fills the frame.
    void restore_top();
    bool enabled();
    bool ready() const { return selected_ && binding_ && layout_valid_ && top_valid_; }
    // Showing or hiding the picture is two steps, so that the reads of the first may go inside a
    // read projection: the checks, which give the validated row of the bound source (none while
    // unbound, when only hiding is allowed, and writes nothing), then the write.
    std::optional<json> checked_row(bool visible);
    void show(const std::optional<json>& row, bool visible, const BeforeWrite& before_write = {});
    void set(bool visible, const BeforeWrite& before_write = {}) { show(checked_row(visible), visible, before_write); }

    const std::optional<ArtworkBinding>& binding() const { return binding_; }
    bool selected() const { return selected_; }
    bool layout_valid() const { return layout_valid_; }
    bool top_valid() const { return top_valid_; }

    // Everything the layer knows, to put back after a failed rebinding.
    struct State {
        std::optional<ArtworkBinding> binding;
        bool selected = false;
        bool layout_valid = false;
        bool top_valid = false;
    };
    State state() const { return {binding_, selected_, layout_valid_, top_valid_}; }
    void restore(State state);

private:
    json input_settings(const ArtworkBinding& binding) const;
    std::optional<json> item_in(const json& items_reply) const;

    ObsAdapter& obs_;
    std::optional<ArtworkBinding> binding_;
    bool selected_ = false;
    bool layout_valid_ = false;
    bool top_valid_ = false;
    // A created item not yet laid out over the frame (its transform was vetoed): the next
    // configure lays it out instead of keeping its placement.
    bool layout_pending_ = false;
};

}  // namespace lumarest
