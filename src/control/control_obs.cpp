/*
 * Hands calls on to the reads, the preparation and the writes, which share the one binding and
 * artwork layer held here. A new object is unbound; `prepare` or `resume` fills the binding and
 * `release` empties it. While it is empty the reads fail in `bound`, so one of those two has to
 * come first.
 */
#include "control/control_obs.h"

#include <utility>

#include "control/restoration_adapter.h"
#include "obs/obs_adapter.h"

namespace lumarest {

ControlObs::ControlObs(ObsAdapter& obs)
    : obs_(obs), artwork_(obs), reads_(obs, binding_, artwork_), preparation_(reads_, binding_), writes_(reads_) {}

ControlBinding ControlObs::prepare(const std::string& scene, const std::string& camera, const std::string& microphone) {
    return preparation_.prepare(scene, camera, microphone);
}

RestorationAdapter ControlObs::recovery(const ControlBinding& binding) {
    return RestorationAdapter(obs_, binding);
}

json ControlObs::resume(const ControlBinding& binding) {
    // Runs outside the `try`, before anything is replaced, so a refusal here has nothing to put
    // back.
    require_own_binding(binding, obs_.identity());
    auto saved = binding_;
    auto saved_artwork = artwork_.state();
    try {
        // Stored before the checks because `reads_` looks at this same member: `checked_identity`
        // must compare OBS with the binding being resumed, not with the previous one.
        binding_ = binding;
        reads_.checked_identity();
        artwork_.attach(binding.scene, binding.owner);
        return reads_.snapshot();
    } catch (...) {
        binding_ = std::move(saved);
        artwork_.restore(std::move(saved_artwork));
        throw;
    }
}

void ControlObs::release() {
    binding_.reset();
    artwork_.restore({});
}

json ControlObs::snapshot() {
    return reads_.snapshot();
}

void ControlObs::set(ControlKey key, bool value, BeforeWrite before_write, bool require_program) {
    writes_.set(key, value, std::move(before_write), require_program);
}

void ControlObs::set(std::string_view key, bool value, BeforeWrite before_write, bool require_program) {
    set(control_key(key), value, std::move(before_write), require_program);
}

bool ControlObs::prepare_artwork(const std::optional<std::filesystem::path>& file, bool allow_visible,
                                 BeforeWrite before_write, bool require_program) {
    return writes_.prepare_artwork(file, allow_visible, std::move(before_write), require_program);
}

std::string ControlObs::artwork_notice() const {
    // Either failed condition is enough: artwork with a valid layout but something above it also
    // gives the notice.
    if (artwork_.binding() && !(artwork_.layout_valid() && artwork_.top_valid()))
        return " Заставка перемещена; для ночи используется тёмный экран. Её положение сохранено.";
    return "";
}

std::optional<std::string> ControlObs::artwork_hash() const {
    if (!artwork_.binding()) return std::nullopt;
    return artwork_.binding()->digest;
}

}  // namespace lumarest
