#pragma once
// The game link of the self-check: no backend, no thread. It shows a fixed status text in place of
// a connection code and publishes an empty, stale state when the coordinator invalidates it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "game/game_link.h"

namespace lumarest {

// Not a pairing code (those are ten hexadecimal characters), so the main tab shows it as a long title.
inline constexpr const char* OFFLINE_STATUS_TEXT = "Код подключения: тест компоновки окна";

class OfflineSession : public GameLink {
public:
    using Publish = std::function<void(const json& state)>;
    using Status = std::function<void(const std::string& text)>;

    // Made like the graphics session; the storage root is not read.
    OfflineSession(const std::filesystem::path& root, Publish publish, Status status);

    // Kept, never called: there is no game.
    void on_state(OnState callback) override;
    void on_revoke(OnRevoke callback) override;
    // Posts OFFLINE_STATUS_TEXT.
    void start() override;
    void close() override {}
    // Publishes {"version": 0, "stale": true, "players": []}.
    void invalidate() override;
    WakeEvent& re_pair() override { return re_pair_; }
    std::optional<double> request_started() const override { return std::nullopt; }

private:
    Publish publish_;
    Status status_;
    OnState on_state_;
    OnRevoke on_revoke_;
    WakeEvent re_pair_{std::make_shared<Event>()};
};

// The coordinator's session factory for the self-check.
std::unique_ptr<GameLink> make_offline_session(const std::filesystem::path& root,
                                               std::function<void(const json&)> publish,
                                               std::function<void(const std::string&)> status);

}  // namespace lumarest
