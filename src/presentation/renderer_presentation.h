#pragma once
// The design in use, as one transaction across the design store, the overlay server and the OBS
// cards source: the quiet switch before anything loaded the page, an apply of a ready release and
// a rollback. Also the design state that the design tab shows.
//
// Locking: an apply holds the store's lock, then the OBS client's lock, for its whole run, and the
// quiet switch the store's lock; the server's lock is taken briefly inside, never across a disk
// write. The fields below are replaced whole under a small lock of their own, so the window thread
// reads them while the worker applies.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "designs/release.h"
#include "designs/renderer_state.h"
#include "designs/renderer_updates.h"

namespace lumarest {

class ObsAdapter;
class PublicServer;
class RendererStore;

inline constexpr const char* RENDERER_CHECKING_TEXT = "Проверяем обновления оформления…";
inline constexpr const char* NOTHING_READY_TEXT = "Нет подготовленного оформления";

class RendererPresentation {
public:
    // `idle`: no operator action is in flight.
    RendererPresentation(RendererStore& store, PublicServer& server, ObsAdapter& obs, std::function<bool()> idle);

    RendererState state() const;
    // An update result, on the window thread: it becomes the status line, and a ready release
    // becomes pending.
    RendererState receive(const RendererResult& result);
    // Window thread, right after `receive`: whether the pending release may become active quietly
    // (no action in flight, OBS not connected, nothing has loaded the page, the store allows it
    // automatically). `switch_quietly` then makes it so, on the coordinator's worker.
    bool quiet_switch_possible() const;
    // On the coordinator's worker: the pending release becomes the design in use while those
    // conditions still hold; the store writes the selection, the server keeps answering meanwhile.
    // Fails as the server's registration or the store's activation does, changing nothing.
    RendererState switch_quietly();
    // On the coordinator's worker. `before_write` runs after the locks are taken, right before OBS
    // is written and right before the store is switched, and may stop the apply by failing.
    RendererState apply(std::optional<Release> release = std::nullopt, const std::function<void()>& before_write = {},
                        bool automatic = false);
    RendererState rollback();

    // What the automatic update reads and adjusts.
    std::optional<Release> pending() const;
    Release active() const;
    long long hold_serial() const;
    void set_hold_serial(long long serial);
    void set_text(std::string text);
    bool idle() const { return idle_(); }
    RendererStore& store() const { return store_; }
    ObsAdapter& obs() const { return obs_; }

private:
    RendererState state_held() const;  // with `mutex_` held
    RendererState transaction(const Release& release, const std::function<void()>& before_write, bool rollback,
                              bool automatic);

    RendererStore& store_;
    PublicServer& server_;
    ObsAdapter& obs_;
    std::function<bool()> idle_;

    mutable std::mutex mutex_;
    Release active_;
    long long hold_serial_ = 0;
    bool previous_available_ = false;
    std::optional<Release> pending_;
    std::string text_ = RENDERER_CHECKING_TEXT;
};

}  // namespace lumarest
