#pragma once
// A design that is ready on disk, verified or built in. Immutable; compared by value.

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace lumarest
