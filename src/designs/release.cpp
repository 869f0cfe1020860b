/*
 * Works out which file names a release serves and when two releases are equal, using the manifest
 * for both when there is one.
 */
#include "designs/release.h"

#include "designs/design_package.h"

namespace lumarest {

std::vector<std::string> served_files(const Release& release) {
    std::vector<std::string> names;
    if (release.metadata) {
        for (const auto& [name, digest] : (*release.metadata)["files"].items()) names.push_back(name);
        return names;
    }
    for (std::string& name : design_files(release.directory))
        if (is_core_name(name) || is_asset_name(name)) names.push_back(std::move(name));
    return names;
}

bool operator==(const Release& a, const Release& b) {
    if (a.directory != b.directory || a.digest != b.digest || a.revision != b.revision || a.serial != b.serial ||
        a.metadata.has_value() != b.metadata.has_value())
        return false;
    // Both sides are known to agree on having a manifest, so testing `a` alone makes both
    // dereferences valid.
    return !a.metadata || canonical(*a.metadata) == canonical(*b.metadata);
}

}  // namespace lumarest
