#pragma once
// The files of a club site that publishes one design, as the program downloads them:
//
//   {site}/broadcast/design/current.json      the manifest, in its canonical form
//   {site}/broadcast/design/{revision}.zip    the package built by `bundle`
//
// Publishing a newer release replaces the manifest; older archives stay, as on the real site.

#include <filesystem>
#include <string>

#include "designs/design_package.h"

namespace lumarest {

// The folder under the site root that holds the manifest and the archives.
std::filesystem::path design_folder_of(const std::filesystem::path& site);

// Builds the package of `design` and writes it and its manifest into the site. Fails like `bundle`.
Package publish_design(const std::filesystem::path& design, const std::string& revision, long long serial,
                       const std::filesystem::path& site, const std::string& source_commit = {});

}  // namespace lumarest
