#pragma once
// Small design folders and packages for the design tests.

#include <filesystem>
#include <map>
#include <string>

#include "core/json_text.h"

namespace lumarest::testing {

// Writes `content` to `path`, making its folders.
void write_bytes(const std::filesystem::path& path, std::string_view content);

// A design folder with the four core files (their texts carry `tag`) and the given assets
// ("logo.png" -> bytes, written to "assets/logo.png").
void write_design(const std::filesystem::path& folder, const std::string& tag,
                  const std::map<std::string, std::string>& assets = {});

// A manifest for `archive` that names `files` (name -> content) with their digests.
json manifest_for(std::string_view archive, const std::map<std::string, std::string>& files,
                  const std::string& revision = "20261007.1", long long serial = 1);

// The standard output of `python3 -c script` given `input`; fails the test if it does not exit 0.
std::string run_python(const std::string& script, const std::string& input = {});

}  // namespace lumarest::testing
