/*
 * Supplies an update worker that does nothing; the store and the callback are passed on but not
 * kept.
 */
#include "selfcheck/offline_updates.h"

namespace lumarest {

std::unique_ptr<RendererUpdateWorker> make_offline_updates(RendererStore& store,
                                                           const std::function<void(const RendererResult&)>& notify) {
    return std::make_unique<OfflineUpdates>(store, notify);
}

}  // namespace lumarest
