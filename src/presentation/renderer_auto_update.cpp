/*
 * Offers an automatic switch to a pending release as an action for the caller to run, one at a
 * time. next_action captures the epoch, connection and preparation it saw; run_plan applies the
 * release, and guard stops it once any of these has changed. cancel and close raise the epoch,
 * which invalidates an action already handed out. An action must be run once obtained, because
 * inflight_ is cleared when run_plan ends and no other is offered until then.
 */
#include "presentation/renderer_auto_update.h"

#include "core/errors.h"
#include "designs/renderer_store.h"

namespace lumarest {

namespace {

// Two absent preparations count as equal; an absent and a present one do not.
bool same_cards(const std::optional<PreparedCards>& a, const std::optional<PreparedCards>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return a->sceneName == b->sceneName && a->sceneItemId == b->sceneItemId;
}

}  // namespace

RendererAutoUpdate::RendererAutoUpdate(RendererPresentation& presenter, MonotonicClock clock, double retry_seconds)
    : presenter_(presenter), clock_(std::move(clock)), retry_seconds_(retry_seconds) {}

std::optional<RendererAutoUpdate::Action> RendererAutoUpdate::next_action() {
    std::lock_guard hold(lock_);
    if (closed_ || inflight_ || !presenter_.idle() || clock_() < retry_at_) return std::nullopt;
    const std::optional<Release> pending = presenter_.pending();
    // A release must be newer than both the active and the held one: with active 4 and hold 6,
    // serial 6 is passed over and 7 is offered.
    if (!pending || pending->serial <= presenter_.active().serial || pending->serial <= presenter_.hold_serial())
        return std::nullopt;
    ObsAdapter& obs = presenter_.obs();
    const auto connection = obs.socket();
    const auto prepared = obs.prepared();
    if (!connection || !prepared) return std::nullopt;
    inflight_ = true;
    return Action([this, epoch = epoch_, release = *pending, prepared, connection] {
        return run_plan(epoch, release, prepared, connection);
    });
}

void RendererAutoUpdate::guard(long long epoch, const Release& release, const std::optional<PreparedCards>& prepared,
                               const std::shared_ptr<ObsConnection>& connection) {
    {
        std::lock_guard hold(lock_);
        const std::optional<Release> pending = presenter_.pending();
        ObsAdapter& obs = presenter_.obs();
        if (closed_ || epoch != epoch_ || !pending || pending->digest != release.digest || obs.socket() != connection ||
            !same_cards(obs.prepared(), prepared))
            throw AutoDeferred("Автообновление отложено; рабочее оформление сохранено");
    }
    RendererStore& store = presenter_.store();
    // Asked after lock_ is released, so the store does not hold up next_action or cancel. A
    // refusal also updates the hold serial, which keeps next_action from offering the same held
    // release again.
    if (!store.automatic_allowed(release)) {
        presenter_.set_hold_serial(store.held_serial());
        throw AutoDeferred("Сохранено выбранное предыдущее оформление");
    }
}

RendererState RendererAutoUpdate::run_plan(long long epoch, const Release& release,
                                           const std::optional<PreparedCards>& prepared,
                                           const std::shared_ptr<ObsConnection>& connection) {
    // Clears inflight_ on every way out of run_plan, after the handlers below have finished.
    struct Landed {
        RendererAutoUpdate& owner;
        ~Landed() {
            std::lock_guard hold(owner.lock_);
            owner.inflight_ = false;
        }
    } landed{*this};
    // Run once before applying and also handed to apply, so the conditions can be tested again
    // during the work.
    const auto check = [&] { guard(epoch, release, prepared, connection); };
    try {
        check();
        return presenter_.apply(release, check, true);
    } catch (const AutoDeferred& error) {
        // A deferral sets no retry time, unlike the failures below, so a new action may be offered
        // at the next call.
        presenter_.set_text(error.what());
    } catch (const ValueError& error) {
        defer_retry();
        presenter_.set_text(error.what());
    } catch (const RuntimeError& error) {
        defer_retry();
        presenter_.set_text(error.what());
    } catch (...) {
        defer_retry();
        presenter_.set_text("Рабочее оформление сохранено. Автообновление повторится после проверки OBS");
    }
    return presenter_.state();
}

void RendererAutoUpdate::defer_retry() {
    std::lock_guard hold(lock_);
    retry_at_ = clock_() + retry_seconds_;
}

// Also starts the retry wait, so the update is not offered again straight away; close has no need
// of that, since closed_ stays set.
void RendererAutoUpdate::cancel() {
    std::lock_guard hold(lock_);
    ++epoch_;
    retry_at_ = clock_() + retry_seconds_;
}

void RendererAutoUpdate::close() {
    std::lock_guard hold(lock_);
    closed_ = true;
    ++epoch_;
}

}  // namespace lumarest
