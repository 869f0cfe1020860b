#pragma once
// A design that is ready on disk, verified or built in. Immutable; compared by value.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace lumarest {

struct Release {
    std::filesystem::path directory;  // the design's files under their names
    std::string digest;               // sha of the canonical manifest; the built-in design's own kind
    std::string revision;             // "Встроенное" for the built-in design
    long long serial = 0;             // 0 for the built-in design
    std::optional<json> metadata;     // the validated manifest; none for the built-in design

    // Manifests compare by canonical form: an ordered_json compares member order too.
    friend bool operator==(const Release& a, const Release& b);
};

// The files that the overlay server serves of a release: a downloaded design's manifest `files`;
// for the built-in design its core files and the assets beside them that the design rules admit,
// so the page has its fonts and waiting picture (a stray file such as a file browser's thumbnail
// database is left out rather than refused).
std::vector<std::string> served_files(const Release& release);

}  // namespace lumarest
