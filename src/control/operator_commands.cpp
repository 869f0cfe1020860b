// The control session's operator commands, carried out on the worker in the order they were queued.

#include "control/control_obs.h"
#include "control/control_worker.h"
#include "control/owned_objects.h"
#include "control/restoration_adapter.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr const char* UNKNOWN_ACTION = "Неизвестное действие";
constexpr const char* DISCOVERED_TEXT = "Выберите камеру и микрофон. Эфир не изменён";
constexpr const char* PREPARED_TEXT = "Управление подготовлено. Режим Ручной; эфир сохранён";
constexpr const char* OUTSTANDING_NIGHT = "Нажмите «День / вернуть» для прежних источников, затем подготовьте новые";
constexpr const char* NIGHT_OTHER_SCENE = "В эфире другая сцена. Ночь не включена; эфир сохранён";
constexpr const char* NOT_REATTACHED = "День восстановлен. Нажмите «Подготовить управление» для восстановления экранов";
constexpr const char* MUTED_BY_HAND = "Микрофон отключён вручную";
constexpr const char* UNMUTED_BY_HAND = "Микрофон включён вручную";

bool flag(const json& record, const char* key) {
    return is_true(member(record, key));
}

// The automation put a night (or a muted microphone) on air that no day has undone yet.
bool outstanding(const json& journal) {
    // Only these three flags decide; a difference in volume, camera, cards, artwork or program
    // does not count. With baseline cover false and expected cover true the result is true, and it
    // turns false once both records agree on all three.
    const json& baseline = member(journal, "baseline");
    const json& expected = member(journal, "expected");
    for (const char* key : {"muted", "cover", "grayscale"})
        if (flag(baseline, key) != flag(expected, key)) return true;
    return false;
}

// The night mode of an "auto" or "night" command; `fallback` when the data names none.
std::string mode_of(const json& data, std::initializer_list<const char*> modes, const char* fallback) {
    // A mode that is present but not in the caller's list throws instead of falling back: "game"
    // passes for "auto" and fails for "night".
    const json& value = member(data, "mode");
    if (value.is_null()) return fallback;
    for (const char* mode : modes)
        if (value == mode) return mode;
    throw ValueError(UNKNOWN_ACTION);
}

}  // namespace

void ControlWorker::execute(long long epoch, const std::string& action, const json& data) {
    check(epoch);
    // Comes before the dispatch, so damaged files refuse every action, even "manual" and "day".
    if (files_.damaged()) throw RuntimeError(DAMAGED_COMMAND_TEXT);
    if (action == "manual") return;
    if (action == "discover") return discover(data);
    if (action == "prepare") {
        prepare(data);
        // Must follow prepare, which resets artwork_hash_; when prepare throws, no sync is made.
        return sync_artwork(true);
    }
    if (action == "auto") return start_auto(epoch, data);
    if (action == "night") return night(epoch, data);
    if (action == "day") return day(epoch);
    if (action == "mute") return mute(epoch, data);
    throw ValueError(UNKNOWN_ACTION);
}

void ControlWorker::discover(const json& data) {
    ObsAdapter& obs = adapter_.obs();
    const std::string& cards = obs.identity().inputName;
    json cameras = json::array();
    const json items = obs.request("GetSceneItemList", json{{"sceneName", member(data, "scene")}});
    for (const json& item : member(items, "sceneItems")) {
        const std::string name = text_or_empty(member(item, "sourceName"));
        // The installation's own input and the night screens are left out, so that neither can be
        // chosen as the camera.
        if (name != cards && !name.starts_with(COVER_PREFIX)) cameras.push_back(name);
    }
    json microphones = json::array();
    const json inputs = obs.request("GetInputList");
    for (const json& input : member(inputs, "inputs")) {
        if (member(input, "inputKind") == "browser_source") continue;
        const std::string name = text_or_empty(member(input, "inputName"));
        try {
            // A probe whose reply is dropped: an input that answers has audio and is offered. A
            // ConnectionError is not a RuntimeError, so it leaves the loop and no list is posted.
            obs.control_request("GetInputMute", json{{"inputName", name}});
            microphones.push_back(name);
        } catch (const RuntimeError&) {
            // OBS refuses an input without audio.
        }
    }
    post(json{{"text", DISCOVERED_TEXT}, {"cameras", cameras}, {"microphones", microphones}, {"auto", false}});
}

void ControlWorker::prepare(const json& data) {
    const std::string scene = text_or_empty(member(data, "scene"));
    const std::string camera = text_or_empty(member(data, "camera"));
    const std::string microphone = text_or_empty(member(data, "microphone"));
    const json chosen{{"scene", scene}, {"camera", camera}, {"microphone", microphone}};
    // While a night is outstanding the journal is tied to its sources, so another scene, camera or
    // microphone is refused here, before the adapter prepares anything.
    if (journal_ && outstanding(*journal_)) {
        const json& binding = member(*journal_, "binding");
        for (const char* key : {"scene", "camera", "microphone"})
            if (member(binding, key) != chosen[key]) throw RuntimeError(OUTSTANDING_NIGHT);
    }

    const ControlBinding binding = adapter_.prepare(scene, camera, microphone);
    // The artwork was attached afresh; the next sync configures the wanted picture again.
    artwork_hash_.reset();
    const json snapshot = adapter_.snapshot();
    // The whole binding is compared, not just the three names, so a binding that differs in any
    // other recorded field starts a new journal. That journal has equal baseline and expected, so
    // nothing is outstanding.
    const bool keep = journal_ && outstanding(*journal_) &&
                      canonical_json(member(*journal_, "binding")) == canonical_json(binding.to_json());
    {
        // The OBS requests above are finished by now; the lock covers only the change of journal_
        // and config_.
        std::lock_guard hold(lock_);
        // A night still on air keeps the day it must return to.
        if (!keep)
            journal_ =
                json{{"schema", 1}, {"binding", binding.to_json()}, {"baseline", snapshot}, {"expected", snapshot}};
        config_ = chosen;
    }
    save_journal();
    files_.save_config(chosen);
    post_status(PREPARED_TEXT + adapter_.artwork_notice(), false);
}

void ControlWorker::start_auto(long long epoch, const json& data) {
    prepared();
    const std::string mode = mode_of(data, {"game", "open", "closed"}, "game");
    {
        std::lock_guard hold(lock_);
        // Checked again under the lock, right before the change: if it throws, none of the four
        // fields below has been touched. An unknown mode has already failed above.
        check(epoch);
        mode_ = mode;
        applied_.reset();
        auto_ = true;
        retry_at_ = 0.0;
    }
    post_status(control_status::AUTO_ON + adapter_.artwork_notice(), true);
}

void ControlWorker::night(long long epoch, const json& data) {
    const std::string mode = mode_of(data, {"open", "closed"}, "closed");
    // The mode is read first, so an unknown one fails before the artwork or the journal is
    // touched.
    sync_artwork(true);
    // Saves the journal before apply changes the picture, so the day to return to is already
    // recorded if apply fails halfway.
    const json base = baseline();
    const std::string& scene = adapter_.binding()->scene;
    const json& program = member(base, "program");
    // An empty or non-text program name does not block the night; only a known, different scene
    // does.
    if (program.is_string() && !program.get_ref<const std::string&>().empty() && program != scene)
        throw RuntimeError(NIGHT_OTHER_SCENE);
    apply(night_target(mode, base, has_artwork()), epoch);
}

json ControlWorker::baseline() {
    prepared();
    const json actual = adapter_.snapshot();
    json& journal = journal_or_fail();
    json result = actual;
    // Example: baseline has muted false and volume 1.0, expected has muted true and volume 1.0,
    // and OBS now shows muted true and volume 0.5. Muted matches expected, so the day keeps false;
    // volume differs, so the day takes 0.5.
    if (outstanding(journal)) {
        // What the operator changed after the system last did now belongs to the day.
        result = journal["baseline"];
        const json& expected = journal["expected"];
        for (const auto& [key, value] : actual.items())
            if (member(expected, key) != value) result[key] = value;
    }
    {
        std::lock_guard hold(lock_);
        journal["baseline"] = result;
        // Moving expected up to the present state makes a repeated call harmless: with no change
        // in between, it finds no difference and returns the same day.
        journal["expected"] = actual;
    }
    save_journal();
    return result;
}

void ControlWorker::day(long long epoch) {
    // With a journal at hand prepared() is not required, so a day can be restored from the
    // recorded binding alone. Without one, journal_or_fail must throw, as the code below
    // dereferences journal_.
    if (!journal_) {
        prepared();
        journal_or_fail();
    }
    const ControlBinding binding = ControlBinding::from_json(member(*journal_, "binding"));
    RestorationAdapter restoration = adapter_.recovery(binding);
    apply((*journal_)["baseline"], epoch, true, false, std::nullopt, restoration);

    // Reached only when apply did not throw; until then the journal keeps the old day, so the
    // command can be repeated. Recording one snapshot on both sides ends the outstanding state.
    const json snapshot = restoration.snapshot();
    {
        std::lock_guard hold(lock_);
        (*journal_)["baseline"] = snapshot;
        (*journal_)["expected"] = snapshot;
    }
    save_journal();

    // Reattaching comes after the save, so its failure cannot undo the restored day. Only these
    // two error kinds are turned into a status; others, such as ConnectionError, go to the caller.
    try {
        adapter_.resume(binding);
        artwork_hash_.reset();
    } catch (const RuntimeError&) {
        adapter_.release();
        post_status(NOT_REATTACHED, false);
    } catch (const ValueError&) {
        adapter_.release();
        post_status(NOT_REATTACHED, false);
    }
}

void ControlWorker::mute(long long epoch, const json& data) {
    prepared();
    const json& wanted = member(data, "muted");
    // Anything but a JSON boolean mutes: a missing field and the text "false" both count as true.
    adapter_.set("muted", wanted.is_boolean() ? wanted.get<bool>() : true, checker(epoch), false);
    const json snapshot = adapter_.snapshot();
    const bool muted = flag(snapshot, "muted");
    json& journal = journal_or_fail();
    {
        std::lock_guard hold(lock_);
        // The value OBS reports after the write goes into both records, so a mute by hand is not
        // outstanding and a later day keeps it.
        journal["expected"]["muted"] = muted;
        journal["baseline"]["muted"] = muted;
    }
    save_journal();
    post_status(muted ? MUTED_BY_HAND : UNMUTED_BY_HAND, false);
}

}  // namespace lumarest
