/*
 * Reads OBS replies as JSON and decides which inputs and filters carry a given owner token. The
 * lookups by name return a copied row or null. The ownership tests then compare kind and full
 * token on such a reply, because a matching name alone proves nothing. The placement helpers work
 * on scene item rows and throw on a malformed id or index.
 */
#include "control/owned_objects.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/utf8.h"
#include "obs/obs_adapter.h"

namespace lumarest {

namespace {

constexpr std::size_t OWNER_PREFIX_LENGTH = 8;

// Returns a reference into `list` for the first entry that matches, or to a static null, so `list`
// must outlive the result. The wrappers below return `json` by value, which makes the copy before
// a temporary reply dies.
const json& named(const json& list, const char* key, std::string_view name) {
    static const json none;
    if (!list.is_array()) return none;
    for (const json& entry : list)
        if (const json& value = member(entry, key); value.is_string() && value.get_ref<const std::string&>() == name)
            return entry;
    return none;
}

}  // namespace

std::string owned_name(std::string_view prefix, std::string_view owner) {
    // Owners that share their first 8 code points get the same name, so ownership is settled by
    // the full token in the settings.
    return std::string(prefix) + truncate_codepoints(owner, OWNER_PREFIX_LENGTH);
}

bool owned_input(const json& settings_reply, std::string_view kind, std::string_view owner) {
    const json& owner_value = member(member(settings_reply, "inputSettings"), CONTROL_OWNER_KEY);
    // The string test must come before `get_ref`, which throws on a value of another type.
    return member(settings_reply, "inputKind") == kind && owner_value.is_string() &&
           owner_value.get_ref<const std::string&>() == owner;
}

bool owned_filter(const json& filter, std::string_view owner) {
    const json& settings = member(filter, "filterSettings");
    const json& owner_value = member(settings, CONTROL_OWNER_KEY);
    // Saturation must equal -1 exactly, so a filter of the right kind and owner with saturation
    // -0.5 does not count as owned.
    return member(filter, "filterKind") == FILTER_KIND && number_is(member(settings, "saturation"), -1.0) &&
           owner_value.is_string() && owner_value.get_ref<const std::string&>() == owner;
}

json filter_named(const json& filter_list_reply, std::string_view name) {
    return named(member(filter_list_reply, "filters"), "filterName", name);
}

bool is_night_color(const json& value) {
    // The comparison is made in `long long`, where 0xFF101010 stays the positive 4279242768; a
    // signed 32-bit integer could not hold it.
    return value.is_number_integer() && integer_of(value) == static_cast<long long>(NIGHT_SCREEN_COLOR);
}

bool number_is(const json& value, double expected) {
    return value.is_number() && value.get<double>() == expected;
}

std::vector<json> rows_of(const json& items_reply, std::string_view source) {
    std::vector<json> rows;
    const json& items = member(items_reply, "sceneItems");
    if (!items.is_array()) return rows;
    for (const json& row : items)
        if (const json& name = member(row, "sourceName");
            name.is_string() && name.get_ref<const std::string&>() == source)
            rows.push_back(row);
    return rows;
}

json input_named(const json& input_list_reply, std::string_view name) {
    return named(member(input_list_reply, "inputs"), "inputName", name);
}

json scene_named(const json& scene_list_reply, std::string_view name) {
    return named(member(scene_list_reply, "scenes"), "sceneName", name);
}

long long item_id(const json& row) {
    const json& id = member(row, "sceneItemId");
    if (!id.is_number_integer()) throw Error("obs_malformed_reply");
    return id.get<long long>();
}

std::optional<long long> largest_index(const json& items_reply, const std::vector<long long>& except) {
    std::optional<long long> largest;
    const json& items = member(items_reply, "sceneItems");
    if (!items.is_array()) return largest;
    for (const json& row : items) {
        // The id is read before the row is skipped, so a malformed excluded row also throws. With
        // ids 4, 7, 9 at indexes 0, 1, 2 and `except` {9}, the result is 1.
        if (std::find(except.begin(), except.end(), item_id(row)) != except.end()) continue;
        const auto index = integer_of(member(row, "sceneItemIndex"));
        if (!index || !member(row, "sceneItemIndex").is_number_integer()) throw Error("obs_malformed_reply");
        if (!largest || *index > *largest) largest = index;
    }
    return largest;
}

bool transform_within(const json& transform, const json& expected, std::optional<double> absent) {
    for (const auto& [key, wanted] : expected.items()) {
        const json& value = member(transform, key);
        double actual = 0;
        if (value.is_number())
            actual = value.get<double>();
        else if (value.is_null() && absent)
            actual = *absent;
        else if (value.is_null())
            continue;  // absent counts as the expected value
        else
            return false;
        // Written as a negated `<=` so that a NaN difference fails. Against 100, a value of
        // 100.005 passes and 100.02 does not.
        if (!(std::fabs(actual - wanted.get<double>()) <= LAYOUT_TOLERANCE)) return false;
    }
    return true;
}

std::optional<json> settings_or_none(ObsAdapter& obs, const std::string& name) {
    try {
        return obs.request("GetInputSettings", json{{"inputName", name}});
    } catch (const ObsRequestError& error) {
        // Only the not-found code becomes an empty result; other refusals go on to the caller, so
        // they are not mistaken for a missing input.
        if (error.code != OBS_NOT_FOUND) throw;
        return std::nullopt;
    }
}

}  // namespace lumarest
