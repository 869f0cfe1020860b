/*
 * Builds an update worker whose start and check requests do nothing and whose close reports true.
 */
#include "selfcheck/offline_updates.h"

namespace lumarest {

std::unique_ptr<RendererUpdateWorker> make_offline_updates(RendererStore& store,
                                                           std::function<void(const RendererResult&)> notify) {
    return std::make_unique<OfflineUpdates>(store, std::move(notify));
}

}  // namespace lumarest
