#pragma once
// Brings back the day state recorded in the journal, also after a restart, a reconnect of OBS or
// the operator's deleting or changing sources. It observes what is missing, writes only to sources
// that still exist and still carry the owner token, and only ever hides the night screen and the
// club artwork, never shows them. It does not look at the program scene.
//
// Control worker only; nothing holds a lock across a sequence, so `set` reads OBS afresh before
// it writes.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/control_binding.h"
#include "core/json_text.h"

namespace lumarest {

class ObsAdapter;

class RestorationAdapter {
public:
    using BeforeWrite = std::function<void()>;

    // Fails before any request when the binding belongs to another installation.
    RestorationAdapter(ObsAdapter& obs, ControlBinding binding);

    // The input's settings reply, or none when OBS reports it missing.
    std::optional<json> settings(const std::string& input);
    // A snapshot record; refreshes what may be written and the scene's items.
    json snapshot();
    // Whether the last snapshot allows restoring `key` to `value`: the night screen and the
    // artwork may only be hidden.
    bool can_restore(const std::string& key, bool value) const;
    // A key that names no managed property fails with ValueError before anything is sent; one the
    // last snapshot does not allow fails with RuntimeError. `require_program` is accepted and
    // ignored: restoration writes while another scene is on air.
    void set(const std::string& key, bool value, const BeforeWrite& before_write = {}, bool require_program = false);

    const ControlBinding& binding() const { return binding_; }
    const std::map<std::string, bool>& allowed() const { return allowed_; }

private:
    // The single row of `source` in the last snapshot's items, or null.
    const json& present(const std::string& source) const;
    bool visible(const std::string& source);

    ObsAdapter& obs_;
    const ControlBinding binding_;
    std::map<std::string, bool> allowed_;
    std::map<std::string, std::vector<json>> items_;
    std::string artwork_name_;
};

}  // namespace lumarest
