#pragma once
// The program's one connection to OBS Studio (obs-websocket 5). Every request goes through one of
// two fixed allow-lists; nothing here can start or stop the stream or switch scenes. Also the
// owned cards source: `prepare`, `show`, `replace_renderer`.
//
// Locking: `lock()` is re-entrant and serialises every request and exchange; it is held for the
// whole connect step, the whole `maintain_connection` call, the whole of a read projection, and
// the whole of `prepare` and `replace_renderer`; `show` takes it request by request. Taking it
// while holding the design store's lock is allowed; nothing here takes another part's lock.
// `socket()`, `credentials()`, `authentication_required()` and `prepared()` may be read from any
// thread without it: each is replaced whole.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "obs/obs_connection.h"
#include "obs/obs_identity.h"
#include "obs/obs_protocol.h"
#include "obs/shared_value.h"

namespace lumarest {

struct ObsCredentials {
    int port = 0;
    std::string password;
};

// The cards' scene and their one scene item there, after a successful preparation.
struct PreparedCards {
    std::string sceneName;
    long long sceneItemId = 0;
};

// What repointing the cards refuses when the cards source in OBS is not as it was prepared.
namespace cards_refusal {
inline constexpr const char* ITEM_GONE = "Источник изменён в OBS; оформление сохранено";
inline constexpr const char* SOURCE_CHANGED = "Плашки изменены оператором. Подготовьте их заново";
inline constexpr const char* NOT_CONFIRMED = "OBS не подтвердил новое оформление";
inline constexpr const char* VISIBILITY_CHANGED = "Видимость плашек изменена оператором";
}  // namespace cards_refusal

class ObsAdapter {
public:
    // clang-format off
    // What the cards need; OBS must offer all of them.
    static constexpr std::array<std::string_view, 14> ALLOWED{
        "GetVersion", "CreateInput", "GetInputList", "GetSceneList", "CreateSceneItem", "GetInputKindList",
        "GetInputSettings", "GetSceneItemList", "GetVideoSettings", "SetInputSettings", "GetSceneItemEnabled",
        "SetSceneItemEnabled", "GetSceneItemTransform", "SetSceneItemTransform"};
    // What the camera and microphone automation adds; used only when OBS offers it.
    static constexpr std::array<std::string_view, 11> CONTROL_ALLOWED{
        "GetInputMute", "SetInputMute", "GetInputVolume", "CreateSceneItem", "GetSourceFilter", "GetSceneItemIndex",
        "SetSceneItemIndex", "CreateSourceFilter", "GetSourceFilterList", "SetSourceFilterEnabled",
        "SetSourceFilterSettings"};
    // clang-format on

    static constexpr double KEEP_ALIVE_SECONDS = 5.0;
    static constexpr double MAX_RETRY_DELAY = 5.0;

    // Loads or makes the identity ("obs-source.json" in `root`); fails when that file cannot be
    // read or parsed or the root cannot be written.
    ObsAdapter(std::filesystem::path root, std::string renderer_url, std::function<bool()> can_refresh = {},
               MonotonicClock clock = system_monotonic_clock());
    ~ObsAdapter();
    ObsAdapter(const ObsAdapter&) = delete;
    ObsAdapter& operator=(const ObsAdapter&) = delete;

    // Connects afresh (forgetting any earlier connection, credentials and preparation) and returns
    // the scene names. Only a successful connect remembers the credentials.
    std::vector<std::string> connect(long long port, const std::string& password);

    // Called at every control tick: keep-alive after 5 s of silence, or one reconnect attempt
    // under the back-off. True when connected or no connection is wanted.
    bool maintain_connection();

    // `fields` become requestData in their order. `request` allows ALLOWED only; `control_request`
    // CONTROL_ALLOWED, and only what OBS offered. Returns the reply's responseData.
    json request(std::string_view type, const json& fields = json::object());
    json control_request(std::string_view type, const json& fields = json::object());

    // Forgets the credentials, drops the connection and forgets the preparation.
    void close();

    // The cards source.
    // Creates or adopts and repairs the cards source in `scene`, pointed at `renderer_url`;
    // returns whether the cards are visible there now.
    bool prepare(const std::string& scene);
    void show(bool visible);
    // Repoints the prepared cards from `old_url` to `new_url`; `before_write` runs right before the
    // first write and may abort the operation by failing.
    void replace_renderer(const std::string& old_url, const std::string& new_url,
                          const std::function<void()>& before_write = {});

    // A scope in which identical reads are sent once and writes are refused. Holds the lock from
    // construction to destruction; the memo in force before it is restored on leaving.
    class ReadProjection {
    public:
        explicit ReadProjection(ObsAdapter& adapter);
        ~ReadProjection();
        ReadProjection(const ReadProjection&) = delete;
        ReadProjection& operator=(const ReadProjection&) = delete;

    private:
        ObsAdapter& adapter_;
        std::unique_lock<std::recursive_mutex> hold_;
        std::optional<std::map<std::string, ObsOutcome>> saved_;
    };
    [[nodiscard]] ReadProjection read_projection() { return ReadProjection(*this); }

    // Inside a read projection: sends, in one request batch, those of `reads` that the projection
    // does not know yet and that `request` or `control_request` would send, and remembers what each
    // came to. The calls that follow are answered from there as if each read had been sent alone
    // then: a refusal is raised by its own call, once. Fewer than two such reads, or no connection:
    // nothing is sent, and the calls send or fail on their own. A lost connection is the same
    // ObsUnavailable as a request's.
    void prefetch(const std::vector<ObsRead>& reads);
    // The reply that the open read projection holds for this read, without sending anything; none
    // outside a projection, or when it holds none or a failure.
    std::optional<json> remembered(std::string_view type, const json& fields = json::object());

    std::recursive_mutex& lock() { return lock_; }
    const std::filesystem::path& root() const { return root_; }
    const ObsIdentity& identity() const { return identity_; }
    std::string renderer_url() const { return renderer_url_.get(); }
    void set_renderer_url(std::string url) { renderer_url_.set(std::move(url)); }
    // The open connection; compared by identity to see whether it changed since one looked.
    std::shared_ptr<ObsConnection> socket() const { return socket_.get(); }
    std::optional<ObsCredentials> credentials() const { return credentials_.get(); }
    bool authentication_required() const { return authentication_required_.load(); }
    std::optional<PreparedCards> prepared() const { return prepared_.get(); }
    std::vector<std::string> scenes() const { return scenes_.get(); }
    // What OBS offered in its last GetVersion reply.
    std::set<std::string, std::less<>> available() const { return available_.get(); }
    double retry_at() const { return retry_at_.load(); }
    double retry_delay() const { return retry_delay_.load(); }
    double last_contact() const { return last_contact_.load(); }

private:
    std::vector<std::string> connect_step(int port, const std::string& password);
    // The exchanges of one connect, on a connection that it opens into `connection`.
    std::vector<std::string> connect_exchanges(std::shared_ptr<ObsConnection>& connection, int port,
                                               const std::string& password);
    // `not_ready_lost`: OBS's "not ready" counts as a lost connection (the keep-alive).
    json request_step(std::string_view type, const json& fields, bool not_ready_lost = false);
    void disconnect();
    bool is_cards_item(const json& item) const;
    std::vector<json> cards_items(const std::string& scene);
    bool item_enabled(const std::string& scene, const json& item_id);
    void revert_renderer(const std::string& old_url, const std::string& new_url);

    const std::filesystem::path root_;
    const ObsIdentity identity_;
    const std::function<bool()> can_refresh_;
    const MonotonicClock clock_;
    std::recursive_mutex lock_;
    SharedValue<std::string> renderer_url_;
    SharedValue<std::shared_ptr<ObsConnection>> socket_;
    SharedValue<std::optional<ObsCredentials>> credentials_;
    SharedValue<std::optional<PreparedCards>> prepared_;
    SharedValue<std::vector<std::string>> scenes_;
    SharedValue<std::set<std::string, std::less<>>> available_;
    std::atomic<bool> authentication_required_{false};
    std::atomic<double> retry_at_{0.0};
    std::atomic<double> retry_delay_{1.0};
    std::atomic<double> last_contact_{0.0};
    // The open read projection: replies, and outcomes of batched reads not asked for yet; under `lock_`.
    std::optional<std::map<std::string, ObsOutcome>> memo_;
};

}  // namespace lumarest
