#pragma once
// A control worker over the fake OBS of ControlFixture, on a fake clock, whose passes the tests run
// themselves, or a control session running one on its thread. Status records are kept in order.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/artwork_cache.h"
#include "control/control_fixture.h"
#include "control/control_session.h"
#include "control/control_worker.h"
#include "support/fake_clock.h"

namespace lumarest::testing {

// A game state record as the backend sends it, accepted just now.
json game_state(const std::string& phase, const json& game = 7, const std::string& night_mode = "closed");

class SessionFixture : public ControlFixture {
protected:
    ~SessionFixture() override;

    // A worker on the fake clock, over the files that the last one left; the last one is closed.
    std::shared_ptr<ControlWorker> make_worker();
    // A session running its worker on its thread, over the files that the last worker left; the
    // last worker is closed.
    std::shared_ptr<ControlSession> start_session(double pass_seconds = ControlSession::PASS_SECONDS);
    // Connects, makes a worker and prepares it through the "prepare" command.
    void prepared_worker();
    // Prepares and switches automatic mode on with a cue of `phase` offered; no tick yet.
    void automatic_worker(const std::string& phase, const std::string& mode = "game");

    // An artwork cache for the next sessions, on `backend` (by default one that never answers), with
    // a waiting image and `cache_clock` for its retry times.
    void use_artwork_cache(const std::string& backend = BACKEND);
    // Whether the cache has told its journal `event` for `digest`, within a generous bound.
    bool artwork_told(const std::string& event, const std::string& digest) const;

    // Runs the worker's passes until its queue is empty (each pass also ticks).
    void run_commands();
    void send(const std::string& action, const json& data = json::object());

    std::vector<json> statuses() const;
    std::vector<std::string> texts() const;  // the `text` or `gameText` of each status
    void clear_statuses();
    // The model's four managed properties of SCENE as a target record.
    json managed();
    json journal_file() const;
    // The writes since the record was cleared, as "muted=true", "cover=false", ...; other writes
    // by their request type.
    std::vector<std::string> written();

    static constexpr const char* BACKEND = "http://127.0.0.1:9";

    FakeClock clock;
    // Shared with the cache's worker, which may outlive the cache.
    std::shared_ptr<FakeClock> cache_clock = std::make_shared<FakeClock>();
    std::unique_ptr<ArtworkCache> cache;
    std::shared_ptr<ControlWorker> worker;
    std::shared_ptr<ControlSession> session;

private:
    ControlSession::Options options();

    // What the cache told its journal, as (event, digest); shared with its worker.
    struct ArtworkJournal {
        std::mutex lock;
        std::vector<std::pair<std::string, std::string>> events;
    };

    mutable std::mutex statuses_lock_;
    std::vector<json> statuses_;
    std::shared_ptr<ArtworkJournal> artwork_journal_ = std::make_shared<ArtworkJournal>();
};

}  // namespace lumarest::testing
