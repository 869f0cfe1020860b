#include "design_site.h"

#include "core/files.h"

namespace lumarest {

std::filesystem::path design_folder_of(const std::filesystem::path& site) {
    return site / "broadcast" / "design";
}

Package publish_design(const std::filesystem::path& design, const std::string& revision, long long serial,
                       const std::filesystem::path& site, const std::string& source_commit) {
    Package package = bundle(design, revision, serial, source_commit);
    const std::filesystem::path folder = design_folder_of(site);
    std::filesystem::create_directories(folder);
    // The archive first: a manifest never names a package that is not there yet.
    replace_file(folder / (revision + ".zip"), package.archive);
    replace_file(folder / "current.json", canonical(package.manifest));
    return package;
}

}  // namespace lumarest
