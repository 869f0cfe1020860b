/*
 * Keeps one OBS connection open and passes checked requests through it. A connect publishes its
 * connection only after every exchange has succeeded; from then on request and control_request
 * check their allow-lists and meet in request_step, which sends on that connection. A lost
 * connection is dropped but its credentials stay, so regular calls to maintain_connection can
 * bring it back, while a refusal during reconnecting discards them. During a read projection a
 * memo answers repeated reads, and prefetch can fill it with one batch. The re-entrant lock covers
 * all of this, so these methods can call each other while holding it.
 */
#include "obs/obs_adapter.h"

#include <algorithm>

#include "core/errors.h"
#include "core/json_values.h"
#include "obs/obs_protocol.h"

namespace lumarest {

namespace {

constexpr const char* CONNECTION_LOST = "Связь с OBS прервана";
constexpr const char* WRITE_IN_PROJECTION = "OBS writes are forbidden inside a read projection";
// obs-websocket's "not ready": OBS is still loading (or already shutting down).
constexpr int OBS_NOT_READY = 207;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// prefetch, request_step and remembered must build the key the same way, or a batched reply would
// not be found by the call that asks for it.
std::string memo_key(std::string_view type, const json& fields) {
    std::string key(type);
    key += '\n';
    key += canonical_json(fields);
    return key;
}

// Runs `step`. A lost OBS runs `drop` and becomes ObsUnavailable: a broken transport, a silent OBS
// (its reply may still come, on a connection nobody reads) and, with `not_ready_lost`, OBS's "not
// ready" while it starts or quits, which is OBS not being there, to be retried like a lost
// connection, not a refusal to give up on. Other failures pass unchanged.
template <class Step>
auto lost_as_unavailable(Step&& step, bool not_ready_lost, const std::function<void()>& drop) -> decltype(step()) {
    // The two empty handlers and the "not ready" case fall through to the drop below the try
    // block; a success has already returned, and any other error leaves by itself.
    try {
        return step();
    } catch (const ObsTransportError&) {
    } catch (const TimeoutError&) {
    } catch (const ObsRequestError& error) {
        if (!not_ready_lost || error.code != OBS_NOT_READY) throw;
    }
    drop();
    throw ObsUnavailable(CONNECTION_LOST);
}

}  // namespace

// Members are initialised in the order the class declares them, so root_ must stay declared before
// identity_, which is loaded from it. The parameter has been moved from by then.
ObsAdapter::ObsAdapter(std::filesystem::path root, std::string renderer_url, std::function<bool()> can_refresh,
                       MonotonicClock clock)
    : root_(std::move(root)),
      identity_(load_obs_identity(root_)),
      can_refresh_(std::move(can_refresh)),
      clock_(std::move(clock)),
      renderer_url_(std::move(renderer_url)) {}

ObsAdapter::~ObsAdapter() {
    std::lock_guard hold(lock_);
    disconnect();
}

std::vector<std::string> ObsAdapter::connect(long long port, const std::string& password) {
    // Checked before narrowing to int, where 4294971751 would turn into 4455, and before close(),
    // so a bad port leaves the present connection alone.
    if (port < 1 || port > 65535) throw ValueError("Неверный порт OBS");
    std::lock_guard hold(lock_);
    close();
    auto scenes = connect_step(static_cast<int>(port), password);
    credentials_.set(ObsCredentials{static_cast<int>(port), password});
    return scenes;
}

std::vector<std::string> ObsAdapter::connect_step(int port, const std::string& password) {
    std::lock_guard hold(lock_);
    std::shared_ptr<ObsConnection> connection;
    // Captures by reference, because connect_exchanges fills in the pointer later; it is still
    // null when opening failed.
    auto drop = [&connection] {
        if (connection) connection->close(std::chrono::seconds(1));
    };
    std::vector<std::string> scenes;
    try {
        // The drop passed here is empty because the handler below closes the connection for every
        // failure, refusals included.
        scenes = lost_as_unavailable([&] { return connect_exchanges(connection, port, password); }, true, [] {});
    } catch (...) {
        drop();
        throw;
    }
    scenes_.set(scenes);
    last_contact_.store(clock_());
    retry_at_.store(0.0);
    retry_delay_.store(1.0);
    // Published last, so a thread that sees the new connection without the lock also finds the new
    // scene list and reset back-off.
    socket_.set(std::move(connection));
    return scenes;
}

// The hello must be read and answered before any request. The connection goes out through the
// parameter as soon as it opens, so connect_step can close it if a later exchange throws.
std::vector<std::string> ObsAdapter::connect_exchanges(std::shared_ptr<ObsConnection>& connection, int port,
                                                       const std::string& password) {
    std::vector<std::string> scenes;
    connection = ObsConnection::open(port, OBS_TIMEOUT);
    const json authentication = read_obs_hello(*connection);
    authentication_required_.store(truthy(authentication));
    identify_to_obs(*connection, authentication, password);

    // Replies are kept whole: `member` refers into them.
    const json version = obs_exchange(*connection, "GetVersion", json::object());
    std::set<std::string, std::less<>> offered;
    for (const json& type : member(version, "availableRequests"))
        if (type.is_string()) offered.insert(type.get<std::string>());
    available_.set(offered);
    // Only ALLOWED is demanded here; missing CONTROL_ALLOWED requests do not fail the connect and
    // are refused later by control_request.
    for (std::string_view type : ALLOWED)
        if (!offered.contains(type)) throw RuntimeError("Версия OBS не поддерживает нужные команды");

    json kinds_fields = json::object();
    kinds_fields["unversioned"] = true;
    const json kinds_reply = obs_exchange(*connection, "GetInputKindList", kinds_fields);
    const json& kinds = member(kinds_reply, "inputKinds");
    if (!kinds.is_array() || std::find(kinds.begin(), kinds.end(), json("browser_source")) == kinds.end())
        throw RuntimeError("В OBS отсутствует Browser Source");

    const json scene_list = obs_exchange(*connection, "GetSceneList", json::object());
    for (const json& scene : member(scene_list, "scenes")) {
        const json& name = member(scene, "sceneName");
        if (!name.is_string()) throw Error("obs_malformed_reply");
        scenes.push_back(name.get<std::string>());
    }
    return scenes;
}

bool ObsAdapter::maintain_connection() {
    std::lock_guard hold(lock_);
    if (socket_.get()) {
        // With the last contact at 100.0, a call at 104.9 sends nothing and one at 105.0 sends
        // GetVersion. If that finds OBS gone, ObsUnavailable leaves this method, and the next call
        // takes the reconnect path.
        if (clock_() - last_contact_.load() >= KEEP_ALIVE_SECONDS) request_step("GetVersion", json::object(), true);
        return true;
    }
    const auto credentials = credentials_.get();
    if (!credentials) return true;
    if (clock_() < retry_at_.load()) return false;
    try {
        connect_step(credentials->port, credentials->password);
        return true;
    } catch (const ObsUnavailable&) {
        // Repeated failures wait 1, 2, 4, 5 and then 5 seconds, each counted from the end of the
        // failed attempt. A successful connect resets the wait, so the first attempt after a loss
        // is immediate.
        retry_at_.store(clock_() + retry_delay_.load());
        retry_delay_.store(std::min(MAX_RETRY_DELAY, 2 * retry_delay_.load()));
        return false;
    } catch (...) {
        // A refusal (protocol, login, missing requests, a rejected request) will not heal by itself.
        credentials_.set(std::nullopt);
        throw;
    }
}

json ObsAdapter::request(std::string_view type, const json& fields) {
    if (!listed(ALLOWED, type)) throw ValueError("Команда запрещена в пакете «только плашки»");
    return request_step(type, fields);
}

json ObsAdapter::control_request(std::string_view type, const json& fields) {
    if (!listed(CONTROL_ALLOWED, type) || !available_.get().contains(type))
        throw ValueError("OBS не поддерживает выбранное управление");
    return request_step(type, fields);
}

// Both public request methods and the keep-alive end here. Inside a projection the memo is
// consulted first, and only a read it cannot answer is sent.
json ObsAdapter::request_step(std::string_view type, const json& fields, bool not_ready_lost) {
    std::lock_guard hold(lock_);
    std::string key;
    if (memo_) {
        // A write could make the remembered replies untrue, so it is refused before anything is
        // sent.
        if (!type.starts_with("Get")) throw RuntimeError(WRITE_IN_PROJECTION);
        key = memo_key(type, fields);
        if (const auto found = memo_->find(key); found != memo_->end()) {
            if (!found->second.failure) return found->second.reply;
            // Raised once, as the request itself would have: asked again, it is sent again.
            const std::exception_ptr failure = found->second.failure;
            memo_->erase(found);
            std::rethrow_exception(failure);
        }
    }
    const auto connection = socket_.get();
    if (!connection) {
        // Stored credentials mean that maintain_connection is still trying, so this is a temporary
        // loss; without them nobody has connected.
        if (credentials_.get()) throw ObsUnavailable("Ожидаем связь с OBS");
        throw RuntimeError("Сначала подключите OBS");
    }
    // disconnect keeps the credentials, which is what lets maintain_connection reconnect.
    json reply = lost_as_unavailable([&] { return obs_exchange(*connection, type, fields); }, not_ready_lost,
                                     [this] { disconnect(); });
    last_contact_.store(clock_());
    // Only successes get here; a read that failed when sent alone is not remembered and is sent
    // again next time.
    if (memo_) memo_->emplace(std::move(key), ObsOutcome{reply, nullptr});
    return reply;
}

void ObsAdapter::prefetch(const std::vector<ObsRead>& reads) {
    std::lock_guard hold(lock_);
    if (!memo_) throw RuntimeError("obs_prefetch_outside_projection");
    const auto connection = socket_.get();
    if (!connection) return;
    const auto offered = available_.get();
    std::vector<ObsRead> batch;
    std::vector<std::string> keys;
    for (const ObsRead& read : reads) {
        if (!read.type.starts_with("Get")) throw RuntimeError(WRITE_IN_PROJECTION);
        // Skipped without an error: the later call for this read raises the refusal itself.
        if (!listed(ALLOWED, read.type) && !(listed(CONTROL_ALLOWED, read.type) && offered.contains(read.type)))
            continue;
        std::string key = memo_key(read.type, read.fields);
        // Drops reads already remembered and duplicates within this call; keys[i] stays the key of
        // batch[i].
        if (memo_->contains(key) || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        batch.push_back(read);
        keys.push_back(std::move(key));
    }
    if (batch.size() < 2) return;
    auto outcomes =
        lost_as_unavailable([&] { return obs_batch_exchange(*connection, batch); }, false, [this] { disconnect(); });
    last_contact_.store(clock_());
    // Outcomes are matched to keys by position. A read that OBS refused is stored as a failure,
    // for request_step to raise when that read is asked for.
    for (std::size_t i = 0; i < keys.size(); ++i) memo_->emplace(std::move(keys[i]), std::move(outcomes[i]));
}

std::optional<json> ObsAdapter::remembered(std::string_view type, const json& fields) {
    std::lock_guard hold(lock_);
    if (!memo_) return std::nullopt;
    const auto found = memo_->find(memo_key(type, fields));
    // A stored failure is reported as nothing and stays in the memo, so the read's own call can
    // still raise it.
    if (found == memo_->end() || found->second.failure) return std::nullopt;
    return found->second.reply;
}

// Clearing the credentials is what separates this from disconnect: maintain_connection will not
// reconnect afterwards.
void ObsAdapter::close() {
    std::lock_guard hold(lock_);
    credentials_.set(std::nullopt);
    disconnect();
    prepared_.set(std::nullopt);
}

// The exchange takes the pointer out once, so a second call finds null and does nothing.
void ObsAdapter::disconnect() {
    // Others see "no connection" before the close starts; the close itself never fails.
    if (const auto old = socket_.exchange(nullptr)) old->close(std::chrono::seconds(1));
}

// hold_ is initialised before the body runs, so the memo is swapped under the lock. A nested
// projection starts empty and does not see the outer one's replies.
ObsAdapter::ReadProjection::ReadProjection(ObsAdapter& adapter) : adapter_(adapter), hold_(adapter.lock_) {
    saved_ = std::exchange(adapter_.memo_, std::map<std::string, ObsOutcome>());
}

// The lock is still held here, since hold_ is destroyed only after this body. Restoring an empty
// optional ends the outermost projection and allows writes again.
ObsAdapter::ReadProjection::~ReadProjection() {
    adapter_.memo_ = std::move(saved_);
}

}  // namespace lumarest
