/*
 * Implements a game link with no game behind it: start posts one fixed text and invalidate
 * publishes one fixed state, both directly on the calling thread through the functions given at
 * construction.
 */
#include "selfcheck/offline_session.h"

namespace lumarest {

OfflineSession::OfflineSession(const std::filesystem::path&, Publish publish, Status status)
    : publish_(std::move(publish)), status_(std::move(status)) {}

void OfflineSession::on_state(OnState callback) {
    on_state_ = std::move(callback);
}

void OfflineSession::on_revoke(OnRevoke callback) {
    on_revoke_ = std::move(callback);
}

void OfflineSession::start() {
    // Calling an empty std::function throws, so both posts test theirs first.
    if (status_) status_(OFFLINE_STATUS_TEXT);
}

void OfflineSession::invalidate() {
    if (publish_) publish_(json{{"version", 0}, {"stale", true}, {"players", json::array()}});
}

std::unique_ptr<GameLink> make_offline_session(const std::filesystem::path& root,
                                               std::function<void(const json&)> publish,
                                               std::function<void(const std::string&)> status) {
    return std::make_unique<OfflineSession>(root, std::move(publish), std::move(status));
}

}  // namespace lumarest
