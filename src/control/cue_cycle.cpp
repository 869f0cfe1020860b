// The control session's cue cycle: the latest cue from the game link, and what the worker does
// with it between commands.

#include <array>

#include "control/artwork_cache.h"
#include "control/control_obs.h"
#include "control/control_worker.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/url_reference.h"
#include "core/worker_thread.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr const char* OBS_BACK_TEXT = "Связь с OBS восстановлена. Ручной режим сохранён";
constexpr const char* OTHER_SCENE_TEXT = "В эфире другая сцена. Выберите подготовленный стол в OBS; Авто ожидает";
constexpr const char* ARTWORK_OTHER_SCENE_TEXT = "В эфире другая сцена. Авто ожидает";
constexpr const char* CHANGED_BY_OPERATOR = "Настройки изменены оператором. Режим Ручной";
constexpr const char* NOT_CONFIRMED = "OBS не подтвердил действие. Повторяем актуальную фазу";
constexpr const char* NIGHT_CONFIRMED = "OBS подтвердил ночь";
constexpr const char* DAY_CONFIRMED = "OBS подтвердил день";
constexpr const char* KEPT_PREFIX = "Изменения OBS сохранены: ";

using Order = std::array<const char*, 4>;
// Both orders change sound and colour while the night screen is up. The artwork appears after the
// screen and goes before it, so it is not left showing over the open camera.
constexpr Order COVERING_ORDER{"cover", "artwork", "muted", "grayscale"};
constexpr Order UNCOVERING_ORDER{"muted", "grayscale", "artwork", "cover"};

const char* label(const std::string& key) {
    if (key == "muted") return "микрофон";
    if (key == "cover") return "ночной экран";
    if (key == "artwork") return "заставка клуба";
    return "цвет камеры";
}

// A managed property of a snapshot or target record; missing counts as false.
bool flag(const json& record, const std::string& key) {
    return is_true(member(record, key));
}

// The program scene of a snapshot, `fallback` when it names none.
std::string program_of(const json& snapshot, const std::string& fallback) {
    const json& program = member(snapshot, "program");
    return program.is_string() && !program.get_ref<const std::string&>().empty() ? program.get<std::string>()
                                                                                 : fallback;
}

// The two overloads let apply_with treat both adapters alike; only this one can find nothing
// prepared, and it then throws the message for the operator.
const ControlBinding& bound(ControlObs& adapter) {
    if (!adapter.binding()) throw RuntimeError(NOT_PREPARED_TEXT);
    return *adapter.binding();
}

const ControlBinding& bound(RestorationAdapter& adapter) {
    return adapter.binding();
}

// The picture reference of a game state for a cue of `kind`, resolved against the backend.
std::optional<std::string> artwork_reference(const json& state, const std::optional<Cue>& cue,
                                             const std::string& backend) {
    // Without a cue the night picture is chosen, so its reference can be requested before a phase
    // is known.
    const bool standby = cue && cue_kind(*cue) == "standby";
    const json& reference = member(member(state, "design"), standby ? "standbyImageUrl" : "nightImageUrl");
    if (!reference.is_string()) return std::nullopt;
    return resolve_url(backend, reference.get_ref<const std::string&>()).text();
}

}  // namespace

ControlWorker::Desired ControlWorker::desired_of(const Cue& cue) const {
    // The operator's choice wins over the game: with mode_ "open" a cue of mode "closed" yields
    // "open", and with mode_ "game" it yields "closed".
    return {cue.game, cue_kind(cue), mode_ == "game" ? cue.mode : mode_};
}

void ControlWorker::offer(const json& state, long long rtt_ms, std::optional<double> request_started) {
    const double received = now();
    // A caller that gives no start time has its state counted as requested on arrival.
    const double started = request_started.value_or(received);
    const std::optional<Cue> cue = game_cue(state, rtt_ms);

    bool automatic;
    bool fresh;
    bool changed_freshness;
    {
        std::lock_guard hold(lock_);
        // After a reconnection at 100.0, a state polled from 99.8 that arrives at 100.3 is dropped
        // whole, while one polled from 100.1 is taken. A state without a cue passes, since it can
        // only pause automatic mode.
        if (auto_ && cue && started < minimum_request_started_) return;
        if (artwork_cache_) {
            artwork_url_ = artwork_reference(state, cue, artwork_cache_->backend());
            artwork_cache_->request(artwork_url_);
        }
        if (auto_ && latest_ && cue) {
            const auto identity = [](const Cue& c) { return std::tuple(c.game, cue_kind(c), c.mode); };
            // Compares the cues' own game, kind and mode, so a mere refresh of the same phase does
            // not cancel the write in progress.
            if (identity(*latest_) != identity(*cue)) {
                ++epoch_;
                // The new phase should not sit out the delay that a failure in the previous one
                // set.
                retry_at_ = 0.0;
                // A phase change reaches OBS without waiting for the worker's next pass.
                if (early_wake_) events_->wake->set();
            }
        }
        // An empty cue replaces the old one too, so automatic mode cannot go on acting on a phase
        // the game no longer reports.
        latest_ = cue;
        contact_ = received;
        fresh = cue && cue->fresh && cue_kind(*cue) != "unavailable";
        // last_fresh_ starts empty, which differs from both true and false, so the first accepted
        // offer posts a status.
        changed_freshness = last_fresh_ != fresh;
        last_fresh_ = fresh;
        automatic = auto_;
    }
    // The mode may have changed since it was copied; pause_for_connection looks at auto_ again
    // under the lock.
    if (automatic && !fresh) pause_for_connection();
    if (changed_freshness)
        post(json{{"gameText", fresh           ? control_status::GAME_FRESH
                               : truthy(state) ? control_status::GAME_STALE
                                               : control_status::GAME_MISSING}});
}

// The order matters: a write lost with the connection is settled first, before reconcile can
// replace pending_write_ with a new one, and the artwork is synced before reconcile asks whether
// there is one to show.
void ControlWorker::tick() {
    if (!adapter_.obs().maintain_connection()) {
        pause_for_obs();
        return;
    }
    bool reconnected = false;
    {
        std::lock_guard hold(lock_);
        if (obs_waiting_) {
            obs_waiting_ = false;
            // OBS may have changed while out of reach, so what was applied before no longer
            // counts.
            applied_.reset();
            if (auto_) {
                // Resume only with a game state whose poll began after the reconnection.
                waiting_ = true;
                latest_.reset();
                minimum_request_started_ = now();
                // pending_write_ is kept. With no latest cue, check cancels recover_write on later
                // ticks until a new cue arrives, and the write is settled then.
                return;
            }
            reconnected = true;
        }
    }
    if (reconnected) post_status(OBS_BACK_TEXT, false);
    recover_write();
    sync_artwork();
    reconcile();
}

// Decides whether a write cut off before its read-back took effect. If expected has muted false,
// the pending pair is (muted, true) and OBS matches expected with muted true, the write is
// recorded as done. Otherwise the journal stays as it is. The pending entry is dropped in both
// cases, and reconcile corrects what still differs.
void ControlWorker::recover_write() {
    std::pair<std::string, bool> pending;
    long long epoch;
    {
        std::lock_guard hold(lock_);
        if (!auto_ || !pending_write_) return;
        pending = *pending_write_;
        epoch = epoch_;
    }
    const json snapshot = adapter_.snapshot();
    // The snapshot takes time; if the mode changed meanwhile, the journal must not be touched.
    check(epoch);
    json& journal = journal_or_fail();
    // A copy, so trying out the pending value leaves the journal unchanged.
    json candidate = journal["expected"];
    candidate[pending.first] = pending.second;
    if (same_observed(snapshot, candidate)) {
        {
            // state() copies the journal from other threads, so the change is made under the lock,
            // while the file is saved after its release.
            std::lock_guard hold(lock_);
            journal["expected"][pending.first] = flag(snapshot, pending.first);
        }
        save_journal();
    }
    std::lock_guard hold(lock_);
    pending_write_.reset();
}

void ControlWorker::sync_artwork(bool explicit_request) {
    if (!artwork_cache_ || !adapter_.binding() || !journal_) return;
    long long epoch;
    std::optional<std::string> address;
    std::optional<Cue> cue;
    bool automatic;
    bool allow_visible;
    {
        // Taken in one hold of the lock, so address, cue and mode belong to the epoch that later
        // checks compare with.
        std::lock_guard hold(lock_);
        epoch = epoch_;
        address = artwork_url_;
        cue = latest_;
        automatic = auto_;
        allow_visible = explicit_request || (auto_ && cue_available(latest_, contact_, now()));
    }
    // Asked on each pass; the digest stays empty while no verified picture is at hand, and only a
    // standby cue then gets the fallback.
    std::optional<std::string> digest = artwork_cache_->request(address);
    if (!digest && cue && cue_kind(*cue) == "standby") digest = artwork_cache_->standby_fallback();
    // Without a verified picture for the cue the layer is deselected, whatever it showed before (the
    // waiting image of a standby, a picture adopted at preparation): a night then keeps the dark
    // screen alone until its own picture is verified.
    if (digest == artwork_hash_ && (digest || !adapter_.artwork().selected())) return;
    // Automatic mode without an available cue leaves the artwork for a later pass.
    if (automatic && !allow_visible) return;

    const json snapshot = adapter_.snapshot();
    check(epoch);
    // A snapshot that names no program scene counts as showing the bound one and does not raise
    // this error.
    if (automatic && program_of(snapshot, bound(adapter_).scene) != bound(adapter_).scene)
        throw RuntimeError(ARTWORK_OTHER_SCENE_TEXT);

    std::optional<std::filesystem::path> file;
    if (digest) file = artwork_cache_->directory() / (*digest + ".jpg");
    const bool configured = adapter_.prepare_artwork(file, allow_visible, checker(epoch), automatic);
    // Entered when the source changed or the picture was deselected. Records without an artwork
    // entry get false, existing values are kept, and clearing applied_ makes reconcile apply the
    // target again.
    if (configured || !digest) {
        artwork_hash_ = digest;
        {
            std::lock_guard hold(lock_);
            for (const char* record : {"baseline", "expected"}) {
                json& part = (*journal_)[record];
                if (!part.contains("artwork")) part["artwork"] = false;
            }
        }
        save_journal();
        std::lock_guard hold(lock_);
        applied_.reset();
    } else if (adapter_.artwork_hash() == digest) {
        artwork_hash_ = digest;
    }
}

bool ControlWorker::has_artwork() const {
    return adapter_.artwork_ready();
}

void ControlWorker::reconcile() {
    std::optional<Cue> cue;
    long long epoch;
    {
        std::lock_guard hold(lock_);
        // Set two seconds ahead by a failure, and back to zero by offer when the phase changes.
        if (!auto_ || now() < retry_at_) return;
        cue = latest_;
        epoch = epoch_;
        if (!cue_available(cue, contact_, now()) || cue_kind(*cue) == "unavailable") {
            pause_for_connection();
            return;
        }
    }
    const json snapshot = adapter_.snapshot();
    // The cue was copied before the snapshot; a newer phase has raised the epoch by now and ends
    // this pass.
    check(epoch);
    const std::string& scene = bound(adapter_).scene;
    if (program_of(snapshot, scene) != scene) throw RuntimeError(OTHER_SCENE_TEXT);

    bool resumed = false;
    Desired desired;
    bool due;
    std::string mode;
    {
        std::lock_guard hold(lock_);
        // Reached only with an available cue and the right scene, so the cause of a pause is over.
        // Clearing blocked_ also lets handle_error announce the same failure again if it returns.
        if (waiting_ || blocked_) {
            waiting_ = false;
            blocked_.reset();
            applied_.reset();
            resumed = true;
        }
        desired = desired_of(*cue);
        mode = std::get<2>(desired);
        // next_mic_set_ starts at minus infinity, so the first pass is due at once.
        due = now() >= next_mic_set_;
    }
    if (resumed) post_status(control_status::RESUMED, true);

    const json target = auto_target(*cue, mode, has_artwork());
    bool differs;
    {
        std::lock_guard hold(lock_);
        differs = applied_ != desired;
    }
    bool off_target = false;
    // Finds changes made in OBS by hand, which applied_ cannot show because it only remembers what
    // this code did.
    for (const auto& [key, value] : target.items())
        if (flag(snapshot, key) != value.get<bool>()) off_target = true;
    if (differs || due || off_target) {
        // A property off target alone does not force the microphone: if only the colour was
        // switched by hand, only the colour is written. The snapshot is passed on to save a second
        // read.
        apply(target, epoch, false, due || differs, snapshot);
        std::lock_guard hold(lock_);
        // Set only after apply returns; if it throws, applied_ keeps its old value and the next
        // pass sees the difference.
        applied_ = desired;
    }
}

bool ControlWorker::apply(const json& target, long long epoch, bool restoring, bool force_mic,
                          std::optional<json> observed) {
    return apply_with(adapter_, target, epoch, restoring, force_mic, std::move(observed));
}

bool ControlWorker::apply(const json& target, long long epoch, bool restoring, bool force_mic,
                          std::optional<json> observed, RestorationAdapter& adapter) {
    return apply_with(adapter, target, epoch, restoring, force_mic, std::move(observed));
}

// Walks the four properties in order and writes those that differ. Automatic mode overrides
// changes made in OBS; in manual mode a night stops at such a change, while a restoration skips it
// and reports it.
template <typename Adapter>
bool ControlWorker::apply_with(Adapter& adapter, const json& target, long long epoch, bool restoring, bool force_mic,
                               std::optional<json> observed) {
    const std::string scene = bound(adapter).scene;
    json& journal = journal_or_fail();
    // Read once for the whole walk. A switch to manual mode halfway raises the epoch, so the next
    // check ends the walk before the copy can mislead.
    const bool automatic = [this] {
        std::lock_guard hold(lock_);
        return auto_;
    }();
    const Order& order = flag(target, "cover") ? COVERING_ORDER : UNCOVERING_ORDER;
    if (automatic && !observed) observed = adapter.snapshot();

    std::vector<std::string> skipped;
    for (const std::string key : order) {
        check(epoch);
        // Manual mode reads OBS before each property to notice the operator's changes in between;
        // automatic mode goes on with the snapshot taken after its last write.
        if (!automatic) observed = adapter.snapshot();
        const json& snapshot = *observed;
        const bool wanted = flag(target, key);
        if (restoring) {
            bool restorable = true;
            // Tested at compile time, so an adapter without can_restore treats each property as
            // restorable.
            if constexpr (requires { adapter.can_restore(key, wanted); }) restorable = adapter.can_restore(key, wanted);
            if (!restorable) {
                skipped.push_back(key);
                continue;
            }
        }
        // Only a restoration in manual mode may go on while another scene is on program.
        if ((!restoring || automatic) && program_of(snapshot, scene) != scene) throw RuntimeError(OTHER_SCENE_TEXT);
        // With cover false in expected and true in OBS, somebody else showed it: a night throws
        // here, a restoration leaves it visible and lists it as kept.
        if (!automatic && flag(snapshot, key) != flag(journal["expected"], key)) {
            if (!restoring) throw RuntimeError(CHANGED_BY_OPERATOR);
            skipped.push_back(key);
            continue;
        }
        if (flag(snapshot, key) == wanted && !(key == "muted" && force_mic)) continue;

        check(epoch);
        if (automatic) {
            std::lock_guard hold(lock_);
            // Noted before the request goes out, so if the connection drops ahead of the
            // read-back, recover_write knows which value to look for.
            pending_write_ = std::pair(key, wanted);
        }
        const double started = now();
        adapter.set(key, wanted, checker(epoch), automatic);
        if (key == "muted") {
            std::lock_guard hold(lock_);
            // Keeps the rewrites on a fixed grid: due at 10.0 and started at 10.3, the next is
            // 12.0, not 12.3. A start outside the window, such as 12.5 or a forced one at 9.0,
            // begins a new grid at 14.5 or 11.0. So does the first write, as minus infinity plus
            // two is still minus infinity.
            const bool on_grid = next_mic_set_ <= started && started < next_mic_set_ + MIC_PERIOD_SECONDS;
            next_mic_set_ = on_grid ? next_mic_set_ + MIC_PERIOD_SECONDS : started + MIC_PERIOD_SECONDS;
        }
        observed = adapter.snapshot();
        const bool confirmed = flag(*observed, key);
        {
            std::lock_guard hold(lock_);
            // Records what OBS reports, not what was asked for, and does so before the mismatch
            // below throws, so the journal stays true after a refused write.
            journal["expected"][key] = confirmed;
        }
        save_journal();
        {
            std::lock_guard hold(lock_);
            pending_write_.reset();
        }
        if (confirmed != wanted) throw RuntimeError(NOT_CONFIRMED);
    }
    // Work cancelled after its last write must not post a confirmation for an outdated phase.
    check(epoch);

    if (automatic) {
        post_status(flag(target, "muted") ? control_status::MUTED_BY_PHASE : control_status::UNMUTED_BY_PHASE, true);
        return true;
    }
    if (!skipped.empty()) {
        std::string text = KEPT_PREFIX;
        for (std::size_t i = 0; i < skipped.size(); ++i) text += (i ? ", " : "") + std::string(label(skipped[i]));
        post_status(text, false);
        // False tells the caller that at least one property was left as the operator had it.
        return false;
    }
    post_status(restoring ? DAY_CONFIRMED : NIGHT_CONFIRMED, false);
    return true;
}

}  // namespace lumarest
