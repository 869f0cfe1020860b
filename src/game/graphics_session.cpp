#include "game/graphics_session.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "rules/control_rules.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_values.h"
#include "core/worker_thread.h"
#include "credentials/credential_store.h"
#include "game/backend_transport.h"
#include "game/overlay_state.h"
#include "rules/placeholder_states.h"

namespace lumarest {

namespace {

constexpr const char* CONFIG_FILE = "game.json";
constexpr const char* CODE_PREFIX = "Код подключения: ";
constexpr const char* CLUB_PAIRED = "Клуб подключён. Ожидаем игру";
constexpr const char* GAME_CONNECTED = "Игра подключена";
constexpr const char* STALE_WITH_ROLES = "Данные судьи устарели; роли с сервера сохранены";
constexpr const char* STALE_WITHOUT_ROLES = "Данные судьи устарели; роли пока не открыты";
constexpr const char* WAITING = "Ожидаем следующую игру";
constexpr const char* UNUSABLE = "Данные судьи недоступны. Роли скрыты; звук и камера сохранены.";
constexpr const char* REVOKED = "Доступ отозван. Переподключите игру в кабинете клуба";
constexpr const char* NO_CONNECTION = "Нет связи с сервером Ravelto. ";
constexpr const char* NO_FRESH_DATA = "Нет свежих данных игры. ";
constexpr const char* ROLES_KEPT = "Последние роли сохранены";
constexpr const char* ROLES_HIDDEN = "Роли скрыты";
constexpr const char* KEYRING_WAIT = "Ожидаем хранилище ключей…";

// (broadcastVersion, presentationRevision), ordered by the first, then the second.
struct Version {
    long long broadcast = -1;
    double presentation = -1;
    bool operator<(const Version& other) const {
        return broadcast != other.broadcast ? broadcast < other.broadcast : presentation < other.presentation;
    }
};

// The identifier as one path segment: characters other than the unreserved ones are
// percent-encoded, so no identifier can reach another path of the backend.
std::string path_segment(const json& identifier) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    for (unsigned char c : text_form(identifier)) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            segment += char(c);
        } else {
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 15];
        }
    }
    return segment;
}

double presentation_revision(const json& value) {
    if (value.is_null()) return 0;
    if (auto number = number_of(value)) return *number;
    if (auto integer = integer_of(value)) return double(*integer);
    throw ValueError("game_state_invalid_presentationRevision");
}

std::shared_ptr<BackendTransport> default_transport(const CredentialStore& credentials) {
    BackendTransportOptions options;
    options.credentials = credentials;
    return std::make_shared<BackendTransport>(LUMAREST_BACKEND_ORIGIN, GRAPHICS_ACCOUNT, std::move(options));
}

}  // namespace

struct GraphicsSession::State {
    State(std::filesystem::path folder, Publish on_publish, Status on_status, json placeholder, Parts parts,
          std::shared_ptr<WorkerThread::Events> thread_events)
        : root(std::move(folder)),
          publish(std::move(on_publish)),
          status(std::move(on_status)),
          start_placeholder(std::move(placeholder)),
          events(std::move(thread_events)),
          credentials(parts.credentials ? std::move(*parts.credentials) : platform_credential_store()),
          transport(parts.transport ? std::move(parts.transport) : default_transport(credentials)),
          clock(parts.clock ? std::move(parts.clock) : system_monotonic_clock()),
          backoff(parts.backoff ? std::move(*parts.backoff) : PollBackoff()) {
        const auto path = root / CONFIG_FILE;
        config = std::filesystem::exists(path) ? read_json_file(path) : json::object();
    }

    std::filesystem::path root;
    Publish publish;
    Status status;
    const json start_placeholder;
    // The worker thread's; `re_pair` shares its wake.
    const std::shared_ptr<WorkerThread::Events> events;
    WakeEvent& stop = events->stop;
    WakeEvent re_pair{events->wake};
    CredentialStore credentials;
    std::shared_ptr<BackendTransport> transport;
    MonotonicClock clock;
    PollBackoff backoff;

    // Touched by the worker only.
    bool token_loaded = false;
    json config;
    bool said = false;  // whether the running pass of the loop has sent a status
    std::optional<json> pairing;
    std::optional<double> last_contact;

    std::atomic<double> request_started{std::numeric_limits<double>::quiet_NaN()};

    OnState on_state = [](const json&, long long) {};
    OnRevoke on_revoke = [] {};

    // Guards last_public, access_revoked and last_version; never held across a callback.
    mutable std::mutex mutex;
    json last_public = session_first_state();
    bool access_revoked = false;
    Version last_version;

    bool interrupted() const { return stop.is_set() || re_pair.is_set(); }

    bool identified() const { return truthy(member(config, "clubId")) || truthy(member(config, "gameId")); }

    std::string code_status() const { return CODE_PREFIX + text_form(member(*pairing, "code")); }

    // Sends a status text and notes that the running pass has said something.
    void say(const std::string& text) {
        said = true;
        status(text);
    }

    void tick() {
        if (!token_loaded) {
            load_token();
            if (interrupted()) return;
        }
        if (!transport->token() || !identified()) {
            pair();
            return;
        }
        const double start = clock();
        request_started.store(start);
        const json& club = member(config, "clubId");
        const std::string path =
            truthy(club) ? "/v1/broadcast/clubs/" + path_segment(club) + "/connection-state"
                         : "/v1/broadcast/games/" + path_segment(member(config, "gameId")) + "/connection-state";
        const json envelope = transport->request(path);
        if (interrupted()) return;
        const auto rtt = static_cast<long long>(std::floor((clock() - start) * 1000.0));
        accept_connection(envelope, rtt);
    }

    // The stored token is read here, on the worker, before the first request: the credential store
    // may wait a minute for an unlock prompt that nobody answers, and the main tab says so meanwhile.
    // A failed read fails the attempt, and the next one reads again.
    void load_token() {
        say(KEYRING_WAIT);
        transport->load_stored_token();
        token_loaded = true;
    }

    void pair() {
        if (!pairing) {
            json answer = transport->request("/v1/broadcast/pairings", json::object(), false);
            if (interrupted()) return;
            const json& code = member(answer, "code");
            if (!(code.is_string() || is_number(code)) || member(answer, "pairingId").is_null() ||
                member(answer, "pollToken").is_null())
                throw ValueError("pairing_answer_incomplete");
            pairing = std::move(answer);
            say(code_status());
        }
        const json request = {{"pairingId", member(*pairing, "pairingId")},
                              {"pollToken", member(*pairing, "pollToken")}};
        const json answer = transport->request("/v1/broadcast/pairings/poll", request, false);
        if (interrupted()) return;
        if (!truthy(member(answer, "approved"))) {
            say(code_status());
            return;
        }
        const json& token = member(answer, "deviceToken");
        if (!token.is_string() || token.get_ref<const std::string&>().empty())
            throw ValueError("pairing_answer_incomplete");
        json paired = json::object();
        const json& club = member(answer, "clubId");
        if (truthy(club))
            paired["clubId"] = club;
        else if (truthy(member(answer, "gameId")))
            paired["gameId"] = member(answer, "gameId");
        else
            throw ValueError("pairing_answer_incomplete");

        credentials.save_token(GRAPHICS_ACCOUNT, token.get<std::string>());
        transport->set_token(token.get<std::string>());
        config = std::move(paired);
        replace_root_file(root / CONFIG_FILE, write_json(config, JsonStyle::spaced_ascii()));
        say(truthy(club) ? CLUB_PAIRED : GAME_CONNECTED);
    }

    bool accept_connection(const json& envelope, long long rtt_ms) {
        const json& kind = member(envelope, "status");
        const json& game = member(envelope, "game");
        if (kind == "active_game") return accept(game, rtt_ms, true);
        if (kind == "state_unavailable" && game.is_object()) return accept(game, rtt_ms, false);
        if (kind == "waiting_for_game") {
            const json& server_now = member(envelope, "serverNowMs");
            if (!is_number(server_now)) throw ValueError("waiting_answer_without_serverNowMs");
            json design = member(envelope, "waitingDesign");
            if (!truthy(design)) design = json::object();
            const json record = {
                {"connectionStatus", "waiting_for_game"}, {"serverNowMs", server_now}, {"design", design}};
            json state = waiting_state(overlay_design(design, transport->url()));
            {
                std::lock_guard lock(mutex);
                last_public = state;
                last_version = Version{};
                access_revoked = false;
            }
            publish(state);
            on_state(record, rtt_ms);
            last_contact = clock();
            say(WAITING);
            return true;
        }
        invalidate(false, false);
        say(UNUSABLE);
        return false;
    }

    bool accept(const json& record, long long rtt_ms, bool controls_available) {
        if (!record.is_object() || !record.contains("gameId")) throw ValueError("game_state_without_gameId");
        const auto broadcast = integer_of(member(record, "broadcastVersion"));
        if (!broadcast) throw ValueError("game_state_without_broadcastVersion");
        const Version version{*broadcast, presentation_revision(member(record, "presentationRevision"))};
        {
            std::lock_guard lock(mutex);
            if (member(last_public, "gameId") == record["gameId"] && version < last_version) return false;
        }
        const auto cue = game_cue(record, rtt_ms);
        if (!cue) throw ValueError("game_state_without_cue");

        json state = overlay_state(record, transport->url());
        const bool stale = !cue->fresh || !controls_available;
        state["gameId"] = record["gameId"];
        state["version"] = *broadcast;
        state["synthetic"] = false;
        state["stale"] = stale;
        state["connectionLost"] = false;
        state["design"].erase("nightImageUrl");
        state["logoUrl"] = nullptr;
        state = redact_stale(state);
        {
            std::lock_guard lock(mutex);
            access_revoked = false;
            last_version = version;
            last_public = state;
        }
        publish(state);
        if (controls_available)
            on_state(record, rtt_ms);
        else
            on_state(json(), 0);
        last_contact = clock();
        say(!stale ? GAME_CONNECTED : retained_roles(state) ? STALE_WITH_ROLES : STALE_WITHOUT_ROLES);
        return true;
    }

    void invalidate(bool revoked, bool preserve_roles) {
        bool first_refusal = false;
        {
            std::lock_guard lock(mutex);
            if (revoked && !access_revoked) access_revoked = first_refusal = true;
        }
        if (first_refusal) on_revoke();
        on_state(json(), 0);
        json state;
        {
            std::lock_guard lock(mutex);
            last_public = revoked || !preserve_roles ? revoked_state(last_public) : contact_lost_state(last_public);
            state = last_public;
        }
        publish(state);
    }

    double poll() {
        try {
            tick();
            return backoff.success();
        } catch (const std::exception& error) {
            return failed(error);
        } catch (...) {
            return failed(RuntimeError("unknown_failure"));
        }
    }

    double failed(const std::exception& error) {
        if (interrupted()) return PollBackoff::NORMAL;
        const auto* status_error = dynamic_cast<const HttpStatusError*>(&error);
        const int code = status_error ? status_error->code : 0;
        const double delay = backoff.failed(error);
        const bool refused = code == 401 || code == 403;
        invalidate(refused, true);
        if (refused) {
            say(REVOKED);
            return delay;
        }
        if (code == 404 && pairing) pairing.reset();
        say(NO_CONNECTION + roles_text() + "; повтор через " +
            std::to_string(static_cast<long long>(std::ceil(delay))) + " с");
        return delay;
    }

    std::string roles_text() const {
        std::lock_guard lock(mutex);
        return retained_roles(last_public) ? ROLES_KEPT : ROLES_HIDDEN;
    }

    void start_over() {
        re_pair.clear();
        transport->set_token(std::nullopt);
        token_loaded = true;  // the stored token stays unused until a new pairing replaces it
        config = json::object();
        pairing.reset();
        {
            std::lock_guard lock(mutex);
            last_version = Version{};
        }
        try {
            replace_root_file(root / CONFIG_FILE, "{}");
        } catch (const std::exception&) {
            // The session is unpaired in memory either way; the next approval writes the file again.
        }
        json state = start_placeholder;
        {
            std::lock_guard lock(mutex);
            last_public = state;
        }
        publish(state);
    }

    void run() {
        while (!stop.is_set()) {
            double delay = PollBackoff::NORMAL;
            try {
                if (re_pair.is_set()) start_over();
                said = false;
                delay = poll();
                // Stopped meanwhile (also long after a join that this thread missed): nothing more.
                if (stop.is_set()) break;
                if (!last_contact || clock() - *last_contact > CONTACT_LIMIT_SECONDS) {
                    invalidate(false, true);
                    // Only an ignored answer (older than the last one) says nothing; the last text
                    // would still claim a live game while the overlay shows contact lost.
                    if (!said && !interrupted()) say(NO_FRESH_DATA + roles_text());
                }
            } catch (const std::exception&) {
                // A callback failed outside an attempt; the held state stays and the next pass retries.
            }
            events->wake->wait(std::chrono::duration<double>(delay));
            events->wake->clear();
        }
    }
};

GraphicsSession::GraphicsSession(std::filesystem::path root, Publish publish, Status status, json start_placeholder,
                                 Parts parts)
    : thread_(std::make_unique<WorkerThread>("game-link", WorkerThread::Seconds(CLOSE_JOIN_SECONDS))),
      state_(std::make_shared<State>(std::move(root), std::move(publish), std::move(status),
                                     std::move(start_placeholder), std::move(parts), thread_->events())) {}

GraphicsSession::~GraphicsSession() {
    close();
}

void GraphicsSession::on_state(OnState callback) {
    state_->on_state = std::move(callback);
}
void GraphicsSession::on_revoke(OnRevoke callback) {
    state_->on_revoke = std::move(callback);
}

void GraphicsSession::start() {
    // The thread keeps its own reference to the state, should it miss its join.
    thread_->start([state = state_](const WorkerThread::Events&) { state->run(); });
}

void GraphicsSession::close() {
    state_->stop.set();
    state_->transport->close();
    thread_->close();
}

WakeEvent& GraphicsSession::re_pair() {
    return state_->re_pair;
}
WakeEvent& GraphicsSession::stop() {
    return state_->stop;
}

void GraphicsSession::tick() {
    state_->tick();
}
double GraphicsSession::poll() {
    return state_->poll();
}
void GraphicsSession::run() {
    state_->run();
}

bool GraphicsSession::accept(const json& record, long long rtt_ms, bool controls_available) {
    return state_->accept(record, rtt_ms, controls_available);
}

bool GraphicsSession::accept_connection(const json& envelope, long long rtt_ms) {
    return state_->accept_connection(envelope, rtt_ms);
}

void GraphicsSession::invalidate(bool revoked, bool preserve_roles) {
    state_->invalidate(revoked, preserve_roles);
}

std::optional<double> GraphicsSession::request_started() const {
    const double started = state_->request_started.load();
    if (std::isnan(started)) return std::nullopt;
    return started;
}

json GraphicsSession::last_public() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_public;
}

bool GraphicsSession::access_revoked() const {
    std::lock_guard lock(state_->mutex);
    return state_->access_revoked;
}

}  // namespace lumarest
