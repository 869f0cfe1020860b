/*
 * Moves the overlay from one design release to another across the store, the server and OBS. A
 * received release waits as pending until it becomes active, either quietly while no page is
 * loaded and OBS is not connected, or through the transaction that apply and rollback share. The
 * fields shown to the operator change last, together, once the outside steps have succeeded. The
 * mutex over them is not recursive, so code that holds it builds its answer with state_held, not
 * state.
 */
#include "presentation/renderer_presentation.h"

#include "core/errors.h"
#include "designs/renderer_store.h"
#include "obs/obs_adapter.h"
#include "server/public_server.h"

namespace lumarest {

RendererPresentation::RendererPresentation(RendererStore& store, PublicServer& server, ObsAdapter& obs,
                                           std::function<bool()> idle)
    : store_(store),
      server_(server),
      obs_(obs),
      idle_(std::move(idle)),
      active_(store.current()),
      hold_serial_(store.held_serial()),
      previous_available_(store.previous().has_value()) {}

RendererState RendererPresentation::state() const {
    std::lock_guard hold(mutex_);
    return state_held();
}

RendererState RendererPresentation::state_held() const {
    RendererState state;
    state.text = text_;
    state.current = active_.revision;
    if (pending_) state.pending = pending_->revision;
    state.previous = previous_available_;
    // The hold covers serials up to and including hold_serial_: with a hold of 7, pending serial 7
    // shows as held and serial 8 does not.
    state.automaticHeld = pending_ && pending_->serial <= hold_serial_;
    return state;
}

RendererState RendererPresentation::receive(const RendererResult& result) {
    std::lock_guard hold(mutex_);
    text_ = result.text;
    // A result without a release changes only the text; a release that was already pending stays
    // ready.
    if (result.release) pending_ = result.release;
    return state_held();
}

bool RendererPresentation::quiet_switch_possible() const {
    // Works on a copy, so mutex_ is free again before the store, server and OBS are asked. The
    // null test comes first because the last condition dereferences the copy.
    const std::optional<Release> release = pending();
    return release && idle_() && !obs_.socket() && !server_.loaded() && store_.automatic_allowed(*release);
}

RendererState RendererPresentation::switch_quietly() {
    // The transaction takes this same lock first, so no apply or rollback can run between the
    // recheck below and the end of the switch.
    std::lock_guard store_hold(store_.lock());
    // OBS may have connected, or a page loaded, since the window thread looked.
    const std::optional<Release> wanted = pending();
    if (!wanted || obs_.socket() || server_.loaded() || !store_.automatic_allowed(*wanted)) return state();
    const Release& release = *wanted;
    server_.register_design(release.directory, release.digest, served_files(release));
    // The store's activation is handed over as a callback; when the server answers false, the
    // function returns before any field here has changed.
    if (!server_.activate_before_load(release.digest, [&] { store_.activate(release); })) return state();
    obs_.set_renderer_url(server_.url());
    std::lock_guard hold(mutex_);
    // Must be worked out before active_ is overwritten: switching to the release already in use
    // leaves no earlier one to go back to.
    previous_available_ = !(active_ == release);
    hold_serial_ = 0;
    active_ = release;
    // The window thread may have received a newer release meanwhile; with a different digest it
    // stays pending.
    if (pending_ && pending_->digest == release.digest) pending_.reset();
    text_ = "Новое оформление загружено автоматически";
    return state_held();
}

RendererState RendererPresentation::apply(std::optional<Release> release, const std::function<void()>& before_write,
                                          bool automatic) {
    if (!release) release = pending();
    if (!release) throw RuntimeError(NOTHING_READY_TEXT);
    return transaction(*release, before_write, false, automatic);
}

RendererState RendererPresentation::rollback() {
    const std::optional<Release> previous = store_.previous();
    if (!previous) throw RuntimeError(NOTHING_READY_TEXT);
    // The empty guard means that nothing can defer a rollback, and the flag tells the store that
    // this activation goes back.
    return transaction(*previous, {}, true, false);
}

RendererState RendererPresentation::transaction(const Release& wanted, const std::function<void()>& before_write,
                                                bool rollback, bool automatic) {
    std::lock_guard store_hold(store_.lock());
    std::lock_guard obs_hold(obs_.lock());
    // The first guard run stops a deferred apply before anything is registered or written. It
    // comes after the locks, since waiting for them may have taken long enough for the situation
    // to change.
    if (before_write) before_write();
    // A downloaded design is verified again.
    const Release release = wanted.metadata ? store_.cached(*wanted.metadata) : wanted;
    // Read before the activation below, because the undo needs the address OBS was using.
    const std::string old_url = server_.url();
    const std::string new_url = *server_.register_design(release.directory, release.digest, served_files(release));
    const bool connected = obs_.socket() != nullptr;
    // Without OBS the loaded page cannot be pointed at the new address, so the apply stops while
    // the store's selection is still the old one.
    if (server_.loaded() && !connected)
        throw RuntimeError("Подключите OBS и подготовьте плашки; рабочее оформление сохранено");
    if (connected) {
        // OBS goes first: if it fails, the store has not been touched. If the guard or the store
        // fails afterwards, the catch swaps the two addresses back and rethrows the first failure.
        obs_.replace_renderer(old_url, new_url, before_write);
        try {
            if (before_write) before_write();
            store_.activate(release, rollback);
        } catch (...) {
            try {
                obs_.replace_renderer(new_url, old_url);
            } catch (...) {
                // The first failure is the one to report; the page on air keeps whatever OBS has.
            }
            throw;
        }
    } else {
        store_.activate(release, rollback);
    }
    server_.activate(release.digest);
    obs_.set_renderer_url(new_url);
    // Both answers are fetched before mutex_ is taken, so the window thread does not wait on the
    // store when it reads the state.
    const bool previous = store_.previous().has_value();
    const long long held = store_.held_serial();
    std::lock_guard hold(mutex_);
    active_ = release;
    previous_available_ = previous;
    hold_serial_ = held;
    if (pending_ && pending_->digest == release.digest) pending_.reset();
    text_ = rollback    ? "Предыдущее оформление восстановлено"
            : automatic ? "Новое оформление применено автоматически"
                        : "Новое оформление применено";
    return state_held();
}

std::optional<Release> RendererPresentation::pending() const {
    std::lock_guard hold(mutex_);
    return pending_;
}

Release RendererPresentation::active() const {
    std::lock_guard hold(mutex_);
    return active_;
}

long long RendererPresentation::hold_serial() const {
    std::lock_guard hold(mutex_);
    return hold_serial_;
}

void RendererPresentation::set_hold_serial(long long serial) {
    std::lock_guard hold(mutex_);
    hold_serial_ = serial;
}

void RendererPresentation::set_text(std::string text) {
    std::lock_guard hold(mutex_);
    text_ = std::move(text);
}

}  // namespace lumarest
