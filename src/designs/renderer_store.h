#pragma once
// Verified design packages on disk and the selection of the design in use.
//
//   renderer-updates/selection.json        {"active": ..., "holdSerial": n, "previous": ...}, canonical
//   renderer-updates/.selection-{random}   a selection being written
//   renderer-updates/releases/{digest}/    one release: its files and "release.json"
//   renderer-updates/releases/.stage-{random}/            a release being written
//   renderer-updates/releases/.invalid-{digest}-{8 hex}/  a damaged folder moved aside, kept
//
// Every read of the cache verifies the release again, file by file, so a folder changed on disk is
// never served: `current` then falls back to the previous release or to the built-in design. The
// store's own files are read only when they are regular files; a link, pipe or device is damage.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "designs/design_package.h"
#include "designs/release.h"

namespace lumarest {

// The points between the disk steps of `install` and `activate`, where a probe given to the store
// is called; a failure thrown there must leave nothing half-written.
enum class StoreStep {
    file_staged,         // one more file written into the staging folder
    staged,              // every file and "release.json" in the staging folder
    moved_aside,         // a damaged folder of the same digest renamed to ".invalid-..."
    placed,              // the staging folder renamed to its digest, not yet verified
    selection_built,     // the new selection computed, nothing written yet
    selection_replaced,  // "selection.json" replaced, not yet collected
};
using StoreProbe = std::function<void(StoreStep)>;

class RendererStore {
public:
    // Makes "renderer-updates/releases" with its parents and removes the staging folders and
    // selections that an interrupted run left. Fails with the file system's error when a core file of
    // the built-in design folder is missing.
    RendererStore(const std::filesystem::path& storage_root, const std::filesystem::path& builtin_folder,
                  StoreProbe probe = {});

    // The verified release of that manifest in the cache. Fails with ValueError when it is not
    // intact, with std::filesystem::filesystem_error when it is missing. Takes no lock.
    Release cached(const ManifestInput& manifest) const;
    // The release in use; never fails.
    Release current() const;
    // The release to roll back to, or none; never fails.
    std::optional<Release> previous() const;
    // Automatic updates are allowed only for serials above it. Takes no lock.
    long long held_serial() const;
    bool automatic_allowed(const Release& release) const;

    // Verifies the package, writes it into the cache and returns the verified release.
    Release install(const ManifestInput& manifest, std::string_view archive);
    // Makes the release the active one; a rollback also raises the hold to the serial left.
    void activate(const Release& release, bool rollback = false);
    // Deletes intact releases that nothing uses; damaged and unknown folders stay.
    void collect(const std::optional<Release>& keep = std::nullopt);

    const Release& builtin() const { return builtin_; }
    // Re-entrant; held by install, activate, current and previous, and by the design apply step.
    std::recursive_mutex& lock() const { return lock_; }

private:
    // The release in use, and the one to roll back to (looked up only when asked for).
    struct Resolved {
        Release current;
        std::optional<Release> previous;
    };
    Resolved resolve(bool with_previous) const;
    json read_selection() const;
    Release release_of(const json& record) const;
    json record_of(const Release& release) const;
    void probe(StoreStep step) const;

    std::filesystem::path folder_;
    std::filesystem::path releases_;
    std::filesystem::path selection_path_;
    Release builtin_;
    StoreProbe probe_;
    mutable std::recursive_mutex lock_;
};

}  // namespace lumarest
