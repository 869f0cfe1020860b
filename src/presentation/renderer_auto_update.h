#pragma once
// Applies a ready release without the operator when that is safe, under a guard that defers it
// whenever an operator action, a reconnect or a re-preparation of the cards got in between, and
// retries at a bounded pace after a failure.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "obs/obs_adapter.h"
#include "presentation/renderer_presentation.h"

namespace lumarest {

class RendererAutoUpdate {
public:
    static constexpr double RETRY_SECONDS = 5.0;
    using Action = std::function<RendererState()>;

    explicit RendererAutoUpdate(RendererPresentation& presenter, MonotonicClock clock = system_monotonic_clock(),
                                double retry_seconds = RETRY_SECONDS);

    // Window thread, every drain while idle: the plan to run on the worker, or none.
    std::optional<Action> next_action();
    // Worker: the planned apply under the guard. Never fails; a failure becomes the status line.
    RendererState run_plan(long long epoch, const Release& release, const std::optional<PreparedCards>& prepared,
                           const std::shared_ptr<ObsConnection>& connection);
    // The operator connects OBS, asks for a new code, applies or rolls back: a running plan defers
    // at its next guard, and none starts for `retry_seconds`.
    void cancel();
    void close();

private:
    void guard(long long epoch, const Release& release, const std::optional<PreparedCards>& prepared,
               const std::shared_ptr<ObsConnection>& connection);
    void defer_retry();

    RendererPresentation& presenter_;
    MonotonicClock clock_;
    double retry_seconds_;

    std::recursive_mutex lock_;
    long long epoch_ = 0;
    bool inflight_ = false;
    bool closed_ = false;
    double retry_at_ = 0;
};

}  // namespace lumarest
