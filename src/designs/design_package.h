#pragma once
// The design package contract (its file set and limits are in rules/design_files.h): the manifest
// and its rules, the canonical JSON form that gives a manifest its identity, archive verification
// and the package builder. Nothing here touches the network; only `bundle` reads the disk.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "rules/design_files.h"

namespace lumarest {

inline constexpr int CONTRACT = 1;

inline constexpr std::string_view ORIGIN = LUMAREST_SITE_ORIGIN;
inline constexpr std::string_view MANIFEST_URL = LUMAREST_SITE_ORIGIN "/broadcast/design/current.json";

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha(std::string_view bytes);

// The canonical byte form of a JSON value. Fails with ValueError for a non-finite number or a
// text that is not UTF-8.
std::string canonical(const json& value);

// A manifest as it arrives: raw bytes (from the network or a file) or a JSON value already
// parsed. Only ever a parameter: it refers to the caller's object.
class ManifestInput {
public:
    ManifestInput(std::string_view bytes) : bytes_(bytes) {}
    ManifestInput(const std::string& bytes) : bytes_(bytes) {}
    ManifestInput(const char* bytes) : bytes_(bytes) {}
    ManifestInput(const json& value) : value_(&value) {}

    const json* value() const { return value_; }
    std::string_view bytes() const { return bytes_; }

private:
    std::string_view bytes_;
    const json* value_ = nullptr;
};

// Validates a manifest and returns it read back from its canonical form (members in key order).
// Fails with ValueError: a rule's operator text, or the JSON reader's own message.
json manifest(const ManifestInput& input);

// File name -> content, one entry per file, in the archive's order.
using PackageFiles = std::vector<std::pair<std::string, std::string>>;

// Verifies an archive against its manifest and returns its files. Fails with ValueError: a rule's
// operator text, or the ZIP reader's or UTF-8 decoder's own message (prefixed "zip: " / "utf-8: ").
PackageFiles unpack(const ManifestInput& input, std::string_view archive);

struct Package {
    json manifest;
    std::string archive;
};

// The files of a design folder: the core names and "assets/" + every regular file directly inside
// "assets" (a missing folder adds nothing), sorted by name. Whether the names obey the rules is not checked.
std::vector<std::string> design_files(const std::filesystem::path& folder);

// Builds a package from a design folder: the core files and every regular file directly inside
// "assets". The same inputs always give the same bytes. Fails with the texts of `unpack` for a
// folder that breaks a rule, and with std::filesystem::filesystem_error for a missing core file.
Package bundle(const std::filesystem::path& folder, const std::string& revision, long long serial,
               const std::string& source_commit = {});

}  // namespace lumarest
