/*
 * Sets up and drives the control code against the fake OBS for the session tests. A test either
 * steps a worker by hand, where send() queues a command and runs passes until it is done, or
 * starts a session with its own pass interval. Statuses arrive through the notify callback and
 * cache events through a journal, each under its own lock. The results can then be read from the
 * fake model, the recorded requests or the journal on disk.
 */
#include "control/session_fixture.h"

#include <algorithm>

#include "core/files.h"
#include "core/json_values.h"
#include "support/eventually.h"

namespace lumarest::testing {

// The version and both times are fixed, with the server clock 500 ms after acceptance, so states
// differ only in game, phase and night mode.
json game_state(const std::string& phase, const json& game, const std::string& night_mode) {
    return json{
        {"gameId", game}, {"broadcastVersion", 3},  {"serverNowMs", 1700000000500LL}, {"acceptedAtMs", 1700000000000LL},
        {"phase", phase}, {"nightMode", night_mode}};
}

// Closed here, before the members are destroyed, because notify uses this fixture and the options
// hold bare pointers to the adapter and the cache.
SessionFixture::~SessionFixture() {
    if (session) session->close();
    if (worker) worker->close();
}

// Whatever ran before is closed first, so that no late status lands in the cleared list. The
// pointers are not reset, so close() can be called again on the same object and has to bear that.
ControlSession::Options SessionFixture::options() {
    if (session) session->close();
    if (worker) worker->close();
    clear_statuses();
    ControlSession::Options options;
    options.root = root.path();
    options.adapter = control.get();
    options.notify = [this](const json& status) {
        std::lock_guard hold(statuses_lock_);
        statuses_.push_back(status);
    };
    options.clock = clock.fn();
    // Taken at this moment: use_artwork_cache() has to come before the worker or session that
    // should use the cache.
    options.artwork_cache = cache.get();
    return options;
}

std::shared_ptr<ControlWorker> SessionFixture::make_worker() {
    worker = std::make_shared<ControlWorker>(options());
    return worker;
}

std::shared_ptr<ControlSession> SessionFixture::start_session(double pass_seconds) {
    ControlSession::Options started = options();
    started.pass_seconds = pass_seconds;
    session = ControlSession::create(started);
    return session;
}

// Connecting comes first, since the options take the adapter from `control`. Requests and statuses
// of the preparation are dropped at the end, so a test sees only its own.
void SessionFixture::prepared_worker() {
    connect();
    make_worker();
    send("prepare", json{{"scene", SCENE}, {"camera", CAMERA}, {"microphone", MICROPHONE}});
    if (!control->binding()) throw std::runtime_error("not prepared: " + texts().back());
    obs.clear_requests();
    clear_statuses();
}

void SessionFixture::automatic_worker(const std::string& phase, const std::string& mode) {
    prepared_worker();
    {
        auto model = obs.model();
        model->program_scene = SCENE;
    }
    // Offered before the command, so the worker already has a game state when it carries out
    // "auto".
    worker->offer(game_state(phase));
    send("auto", json{{"mode", mode}});
    if (!worker->state().automatic) throw std::runtime_error("not automatic: " + texts().back());
    obs.clear_requests();
    clear_statuses();
}

// The callbacks keep their own copies of the clock and journal pointers instead of capturing the
// fixture.
void SessionFixture::use_artwork_cache(const std::string& backend) {
    const auto fallback = root / "waiting-fallback.jpg";
    replace_file(fallback, "\xFF\xD8\xFF waiting image");
    ArtworkCache::Options options;
    options.clock = [clock = cache_clock] { return clock->now(); };
    cache = std::make_unique<ArtworkCache>(
        root.path(), backend,
        [journal = artwork_journal_](const std::string& event, const std::string& digest) {
            std::lock_guard hold(journal->lock);
            journal->events.emplace_back(event, digest);
        },
        fallback, options);
}

// Waits up to 30 seconds for exactly this pair. The lock is taken anew for each look, so the
// callback can add events in between.
bool SessionFixture::artwork_told(const std::string& event, const std::string& digest) const {
    return eventually(
        [&] {
            std::lock_guard hold(artwork_journal_->lock);
            const auto& events = artwork_journal_->events;
            return std::find(events.begin(), events.end(), std::pair(event, digest)) != events.end();
        },
        std::chrono::seconds(30));
}

// Runs at least one pass and at most 20. It returns silently if commands are still pending after
// that, so callers check the outcome themselves.
void SessionFixture::run_commands() {
    for (int i = 0; i < 20; ++i) {
        worker->pass(0.0);
        if (worker->state().pending_commands == 0) return;
    }
}

void SessionFixture::send(const std::string& action, const json& data) {
    worker->command(action, data);
    run_commands();
}

// Returns a copy made under the lock, so callers can go through it while new statuses arrive.
std::vector<json> SessionFixture::statuses() const {
    std::lock_guard hold(statuses_lock_);
    return statuses_;
}

std::vector<std::string> SessionFixture::texts() const {
    std::vector<std::string> out;
    // A status without "text" contributes its "gameText" instead.
    for (const json& status : statuses())
        out.push_back(text_form(status.contains("text") ? status["text"] : status["gameText"]));
    return out;
}

void SessionFixture::clear_statuses() {
    std::lock_guard hold(statuses_lock_);
    statuses_.clear();
}

json SessionFixture::managed() {
    const std::string cover_name = cover(), filter_name = filter(), artwork_name = artwork();
    auto model = obs.model();
    // A source with no item in the scene counts as hidden, and only its first item is looked at.
    const auto visible = [&](const std::string& source) {
        const auto items = model->items_of(SCENE, source);
        return !items.empty() && items.front()->enabled;
    };
    // Stays false when the scene has no filter of that name.
    bool grayscale = false;
    for (const auto& filter : model->scene(SCENE)->filters)
        if (filter.name == filter_name) grayscale = filter.enabled;
    return json{{"muted", model->input(MICROPHONE)->muted},
                {"cover", visible(cover_name)},
                {"artwork", visible(artwork_name)},
                {"grayscale", grayscale}};
}

// Reads the file rather than the worker's state, so it shows what a restarted program would find.
json SessionFixture::journal_file() const {
    return read_json_file(root / ControlFiles::JOURNAL_FILE);
}

}  // namespace lumarest::testing

namespace lumarest::testing {

// Turns the recorded writes into short entries in the order sent, such as "muted=true" or
// "cover=false".
std::vector<std::string> SessionFixture::written() {
    const std::string cover_name = cover(), artwork_name = artwork();
    std::vector<std::string> out;
    for (const auto& request : obs.requests()) {
        const json& d = request.data;
        if (request.type == "SetInputMute") {
            out.push_back("muted=" + d["inputMuted"].dump());
        } else if (request.type == "SetSourceFilterEnabled") {
            out.push_back("grayscale=" + d["filterEnabled"].dump());
        } else if (request.type == "SetSceneItemEnabled") {
            // The request has only an item number, so the source is looked up in the model as it
            // is now, not as it was when the request was sent. An item removed since then leaves
            // this empty.
            std::string source;
            {
                auto model = obs.model();
                if (auto* item = model->item(d["sceneName"].get<std::string>(), d["sceneItemId"].get<long long>()))
                    source = item->source;
            }
            // Items other than the cover and the artwork are listed under their own source name.
            const std::string key = source == cover_name ? "cover" : source == artwork_name ? "artwork" : source;
            out.push_back(key + "=" + d["sceneItemEnabled"].dump());
        } else if (!request.type.starts_with("Get")) {
            // Other writes appear by type alone, and reads are left out.
            out.push_back(request.type);
        }
    }
    return out;
}

}  // namespace lumarest::testing
