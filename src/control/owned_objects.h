#pragma once
// The objects that the camera and microphone automation owns in OBS: their names, kinds and the
// owner marker in their settings, and the small reads that every check of them shares. An object
// of our name without our marker is never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace lumarest {

class ObsAdapter;

inline constexpr const char* CONTROL_OWNER_KEY = "raveltoControlOwner";

inline constexpr const char* COVER_PREFIX = "Ravelto — ночь ";
inline constexpr const char* FILTER_PREFIX = "Ravelto — ч/б ";
inline constexpr const char* ARTWORK_PREFIX = "Ravelto — заставка ";

inline constexpr const char* FILTER_KIND = "color_filter_v2";
inline constexpr const char* IMAGE_KIND = "image_source";
// The night screen's kind: the first of these that OBS offers.
inline constexpr std::string_view COVER_KINDS[] = {"color_source_v3", "color_source_v2", "color_source"};

// The night screen's colour: opaque near-black, as OBS's unsigned 32-bit ABGR (alpha byte FF).
inline constexpr std::uint32_t NIGHT_SCREEN_COLOR = 0xFF101010u;

// Placement checks allow this much in pixels, degrees and scale.
inline constexpr double LAYOUT_TOLERANCE = 0.01;

// obs-websocket's status for a resource that was not found.
inline constexpr int OBS_NOT_FOUND = 600;

// `prefix` followed by the first 8 characters of the owner token.
std::string owned_name(std::string_view prefix, std::string_view owner);

// Whether a "GetInputSettings" reply is of `kind` and carries `owner` under the owner key.
bool owned_input(const json& settings_reply, std::string_view kind, std::string_view owner);
// Whether a filter row of "GetSourceFilterList" is our black-and-white filter: the kind, saturation
// −1 and the owner key.
bool owned_filter(const json& filter, std::string_view owner);
// The filter row named `name`, or null. Rows are copies, so a reply may be a temporary.
json filter_named(const json& filter_list_reply, std::string_view name);
// Whether `value` is exactly the night-screen colour (an integer, never a float or a text).
bool is_night_color(const json& value);
// Whether `value` is a number equal to `expected`.
bool number_is(const json& value, double expected);

// The rows of "GetSceneItemList" whose sourceName is `source`.
std::vector<json> rows_of(const json& items_reply, std::string_view source);
// The inputs of "GetInputList": the entry of `name`, or null.
json input_named(const json& input_list_reply, std::string_view name);
// The scene entry of "GetSceneList" named `name`, or null.
json scene_named(const json& scene_list_reply, std::string_view name);
// The sceneItemId of a row; fails on a malformed reply.
long long item_id(const json& row);
// The largest sceneItemIndex among the rows whose id is not in `except` (none when no row is left).
std::optional<long long> largest_index(const json& items_reply, const std::vector<long long>& except = {});

// Whether each of `expected`'s fields in `transform` is within LAYOUT_TOLERANCE; a field absent
// from the transform counts as `absent`.
bool transform_within(const json& transform, const json& expected, std::optional<double> absent);

// "GetInputSettings" of `name`, or none when OBS reports the input missing (600).
std::optional<json> settings_or_none(ObsAdapter& obs, const std::string& name);

}  // namespace lumarest
