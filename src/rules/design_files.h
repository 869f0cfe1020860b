#pragma once
// The files a design may hold and their limits: the four core files, the asset names, the content
// types and the sizes. Shared by the package checks, the store and the overlay server.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace lumarest {

// The four files of every design, at its top level; in ascending byte order.
inline constexpr std::array<std::string_view, 4> CORE = {"card-model.mjs", "graphic.css", "graphic.js", "index.html"};

// Content type of a served file, by extension.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> MIME = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".css", "text/css"},
    {".woff2", "font/woff2"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
}};

inline constexpr std::size_t MAX_MANIFEST = 16384;
inline constexpr std::size_t MAX_ZIP = 2097152;
inline constexpr std::size_t MAX_EXPANDED = 8388608;

// Patterns, matched against the whole text (ECMAScript syntax); `is_digest`, `is_revision` and
// `is_asset_name` are their exact, faster equivalents.
inline constexpr std::string_view DIGEST = "^[0-9a-f]{64}$";
inline constexpr std::string_view REVISION = "^[0-9]{8}\\.[1-9][0-9]{0,5}$";
inline constexpr std::string_view ASSET = "^assets/[a-z0-9][a-z0-9._-]{0,80}\\.(woff2|png|jpg|webp|svg)$";

bool is_digest(std::string_view text);
bool is_revision(std::string_view text);
bool is_asset_name(std::string_view text);
bool is_core_name(std::string_view name);
// The content type for a file name by its extension, or none for an extension outside `MIME`.
std::optional<std::string_view> mime_type(std::string_view name);

}  // namespace lumarest
