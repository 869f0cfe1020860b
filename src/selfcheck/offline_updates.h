#pragma once
// The design update worker of the self-check: it never asks the site for anything.

#include <functional>
#include <memory>

#include "designs/renderer_update_worker.h"

namespace lumarest {

class RendererStore;
struct RendererResult;

class OfflineUpdates : public RendererUpdateWorker {
public:
    using Notify = std::function<void(const RendererResult&)>;

    // Made like the site's worker; with nothing to check it keeps neither.
    OfflineUpdates(RendererStore&, const Notify&) {}

    void start() override {}
    void request_check() override {}
    bool close() override { return true; }
};

// The coordinator's updates factory for the self-check.
std::unique_ptr<RendererUpdateWorker> make_offline_updates(RendererStore& store,
                                                           const std::function<void(const RendererResult&)>& notify);

}  // namespace lumarest
