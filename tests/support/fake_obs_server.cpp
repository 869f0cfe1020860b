/*
 * Imitates an obs-websocket 5 server for tests: a WebSocket listener on the loopback address,
 * running on its own thread in front of an in-memory model of scenes, items, inputs and filters. A
 * connection gets a hello, must identify itself, and may then send single requests or batches.
 * Each request is recorded, looked up in a handler table and carried out on a copy of the model,
 * which replaces the real one on success. Tests script faults, hooks and omissions from their own
 * thread. One mutex guards everything both sides touch, while sockets and sessions belong to the
 * server thread.
 */
#include "support/fake_obs_server.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <set>

#include <QEventLoop>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QThread>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include "core/json_values.h"
#include "obs/obs_protocol.h"

namespace lumarest::testing {

// ---------------------------------------------------------------------------------------------
// The model

FakeObsScene* FakeObsModel::scene(std::string_view name) {
    for (auto& scene : scenes)
        if (scene.name == name) return &scene;
    return nullptr;
}

FakeObsInput* FakeObsModel::input(std::string_view name) {
    for (auto& input : inputs)
        if (input.name == name) return &input;
    return nullptr;
}

// Item IDs are looked up inside the named scene only; an ID that belongs to another scene gives
// null, the same as an unknown scene.
FakeObsItem* FakeObsModel::item(std::string_view scene_name, long long id) {
    FakeObsScene* found = scene(scene_name);
    if (!found) return nullptr;
    for (auto& item : found->items)
        if (item.id == id) return &item;
    return nullptr;
}

// One source can sit in a scene several times, so this returns every match in list order. The
// pointers go stale once the items of that scene are added to or removed. An unknown scene gives
// an empty list.
std::vector<FakeObsItem*> FakeObsModel::items_of(std::string_view scene_name, std::string_view source) {
    std::vector<FakeObsItem*> result;
    if (FakeObsScene* found = scene(scene_name))
        for (auto& item : found->items)
            if (item.source == source) result.push_back(&item);
    return result;
}

std::vector<std::string> FakeObsModel::order(std::string_view scene_name) {
    std::vector<std::string> sources;
    if (FakeObsScene* found = scene(scene_name))
        for (const auto& item : found->items) sources.push_back(item.source);
    return sources;
}

// Fills the last group from a counter, which makes the IDs predictable: a counter at 7 gives a
// last group of 000000000007. The text takes 36 characters and a terminator, so 40 bytes are
// enough.
std::string FakeObsModel::make_uuid() {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", next_uuid++);
    return text;
}

FakeObsScene& FakeObsModel::add_scene(const std::string& name) {
    scenes.push_back(FakeObsScene{name, make_uuid(), {}, {}});
    // The first scene added becomes the program scene, unless a test has already set one.
    if (program_scene.empty()) program_scene = name;
    return scenes.back();
}

// The audio flag follows from the kind alone, and the mute and volume requests refuse an input
// without it. The returned reference lasts only until the next input is added. Names are not
// checked for duplicates here; the CreateInput handler does that for clients.
FakeObsInput& FakeObsModel::add_input(const std::string& name, const std::string& kind, json settings) {
    FakeObsInput input;
    input.name = name;
    input.kind = kind;
    input.uuid = make_uuid();
    input.settings = std::move(settings);
    input.audio = kind == "ffmpeg_source" || kind == "pulse_input_capture" || kind == "alsa_input_capture";
    inputs.push_back(std::move(input));
    return inputs.back();
}

// Meant for setting up a model from a test: an unknown scene throws a standard exception instead
// of the refusal a client would get. The source name is not checked against the inputs.
long long FakeObsModel::add_item(const std::string& scene_name, const std::string& source, bool enabled) {
    FakeObsScene* found = scene(scene_name);
    if (!found) throw std::invalid_argument("no scene " + scene_name);
    const long long id = next_item_id++;
    found->items.push_back(FakeObsItem{id, source, enabled, json::object()});
    return id;
}

// Comparing the sizes before and after tells whether anything was removed, so an unknown ID gives
// false and changes nothing.
bool FakeObsModel::remove_item(std::string_view scene_name, long long id) {
    FakeObsScene* found = scene(scene_name);
    if (!found) return false;
    const auto before = found->items.size();
    std::erase_if(found->items, [&](const FakeObsItem& item) { return item.id == id; });
    return found->items.size() != before;
}

// Takes the items that show the input out of every scene too, so no scene is left pointing at a
// source that is gone.
bool FakeObsModel::remove_input(std::string_view name) {
    const auto before = inputs.size();
    std::erase_if(inputs, [&](const FakeObsInput& input) { return input.name == name; });
    for (auto& scene : scenes) std::erase_if(scene.items, [&](const FakeObsItem& item) { return item.source == name; });
    return inputs.size() != before;
}

// ---------------------------------------------------------------------------------------------
// Requests, carried out on the model the way obs-websocket 5 does

namespace {

// obs-websocket 5 request status codes.
enum Status {
    SUCCESS = 100,
    UNKNOWN_REQUEST_TYPE = 204,
    MISSING_REQUEST_FIELD = 300,
    INVALID_REQUEST_FIELD = 400,
    INVALID_REQUEST_FIELD_TYPE = 401,
    REQUEST_FIELD_OUT_OF_RANGE = 402,
    RESOURCE_NOT_FOUND = 600,
    RESOURCE_ALREADY_EXISTS = 601,
    INVALID_RESOURCE_STATE = 604,
    INVALID_INPUT_KIND = 605,
    INVALID_FILTER_KIND = 607,
    CANNOT_ACT = 703,
};

// Thrown by the field helpers and handlers to end a request at once. It is not a standard
// exception: carry_out catches it by this type and turns it into the status code and comment of
// the reply.
struct Refusal {
    int code;
    std::string comment;
};

// An explicit null counts as missing, the same as an absent key. The result refers to the JSON it
// was read from, so that data must outlive it.
const json& field(const json& data, const char* key) {
    const json& value = member(data, key);
    if (value.is_null())
        throw Refusal{MISSING_REQUEST_FIELD, std::string("Your request is missing the `") + key + "` field."};
    return value;
}

// An empty string is refused with the same code as a value of the wrong type, so callers can rely
// on a name that is not empty.
std::string text_field(const json& data, const char* key) {
    const json& value = field(data, key);
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        throw Refusal{INVALID_REQUEST_FIELD_TYPE, std::string("The field `") + key + "` must be a non-empty string."};
    return value.get<std::string>();
}

bool bool_field(const json& data, const char* key) {
    const json& value = field(data, key);
    if (!value.is_boolean())
        throw Refusal{INVALID_REQUEST_FIELD_TYPE, std::string("The field `") + key + "` must be a boolean."};
    return value.get<bool>();
}

const json& object_field(const json& data, const char* key) {
    const json& value = field(data, key);
    if (!value.is_object())
        throw Refusal{INVALID_REQUEST_FIELD_TYPE, std::string("The field `") + key + "` must be an object."};
    return value;
}

long long integer_field(const json& data, const char* key) {
    const json& value = field(data, key);
    // A number with a fraction part, even 2.0, is stored as floating point and refused here,
    // although the text of the refusal speaks of a number in general.
    if (!value.is_number_integer())
        throw Refusal{INVALID_REQUEST_FIELD_TYPE, std::string("The field `") + key + "` must be a number."};
    return value.get<long long>();
}

// Never refuses: a value of the wrong type gives the fallback just as an absent one does. An
// overlay of 0 therefore still means true where the fallback is true.
bool optional_bool(const json& data, const char* key, bool fallback) {
    const json& value = member(data, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// The other lookups build on this one. Reading the key again for the refusal text cannot fail,
// because text_field has already checked that it is there and is a string.
FakeObsScene& scene_of(FakeObsModel& model, const json& data, const char* key = "sceneName") {
    FakeObsScene* scene = model.scene(text_field(data, key));
    if (!scene)
        throw Refusal{RESOURCE_NOT_FOUND,
                      "No scene was found by the name of `" + data.at(key).get<std::string>() + "`."};
    return *scene;
}

FakeObsInput& input_of(FakeObsModel& model, const json& data) {
    FakeObsInput* input = model.input(text_field(data, "inputName"));
    if (!input)
        throw Refusal{RESOURCE_NOT_FOUND,
                      "No source was found by the name of `" + data.at("inputName").get<std::string>() + "`."};
    return *input;
}

// Needs both the scene name and the item ID, and refuses an ID that exists only in another scene.
// The reference points into the items of that scene and does not survive a change to the list.
FakeObsItem& item_of(FakeObsModel& model, const json& data) {
    FakeObsScene& scene = scene_of(model, data);
    const long long id = integer_field(data, "sceneItemId");
    for (auto& item : scene.items)
        if (item.id == id) return item;
    throw Refusal{RESOURCE_NOT_FOUND, "No scene items were found in the specified scene by that ID."};
}

FakeObsInput& audio_input_of(FakeObsModel& model, const json& data) {
    FakeObsInput& input = input_of(model, data);
    if (!input.audio) throw Refusal{INVALID_RESOURCE_STATE, "The specified input does not support audio."};
    return input;
}

// Scenes and inputs can both carry filters. The scene is tried first; the create requests keep a
// name from being used by both, so the order does not matter for what clients have made.
std::vector<FakeObsFilter>& filters_of(FakeObsModel& model, const json& data) {
    const std::string name = text_field(data, "sourceName");
    if (FakeObsScene* scene = model.scene(name)) return scene->filters;
    if (FakeObsInput* input = model.input(name)) return input->filters;
    throw Refusal{RESOURCE_NOT_FOUND, "No source was found by the name of `" + name + "`."};
}

FakeObsFilter& filter_of(FakeObsModel& model, const json& data) {
    auto& filters = filters_of(model, data);
    const std::string name = text_field(data, "filterName");
    for (auto& filter : filters)
        if (filter.name == name) return filter;
    throw Refusal{RESOURCE_NOT_FOUND, "No filter was found in the source `" + data.at("sourceName").get<std::string>() +
                                          "` with the name `" + name + "`."};
}

// Merges the top level only: {"a":1,"b":2} changed by {"b":3} gives {"a":1,"b":3}. A nested object
// is replaced as a whole, and a null is stored as a value instead of removing its key.
void merge_into(json& target, const json& changes) {
    for (const auto& [key, value] : changes.items()) target[key] = value;
}

// Builds the full transform a client sees from three layers: fixed defaults, the size taken from
// the settings of the input, and the changes stored on the item. The stored changes go in last, so
// they win. A source without integer width and height settings, or one that is not an input,
// reports size 0.
json transform_of(const FakeObsModel& model, const FakeObsItem& item) {
    double width = 0;
    double height = 0;
    for (const auto& input : model.inputs) {
        if (input.name != item.source) continue;
        if (const auto w = integer_of(member(input.settings, "width"))) width = static_cast<double>(*w);
        if (const auto h = integer_of(member(input.settings, "height"))) height = static_cast<double>(*h);
    }
    json transform{
        {"alignment", 5},       {"boundsAlignment", 0}, {"boundsHeight", 0.0}, {"boundsType", "OBS_BOUNDS_NONE"},
        {"boundsWidth", 0.0},   {"cropBottom", 0},      {"cropLeft", 0},       {"cropRight", 0},
        {"cropTop", 0},         {"height", height},     {"positionX", 0.0},    {"positionY", 0.0},
        {"rotation", 0.0},      {"scaleX", 1.0},        {"scaleY", 1.0},       {"sourceHeight", height},
        {"sourceWidth", width}, {"width", width}};
    if (model.uuids) transform["cropToBounds"] = false;  // came with obs-websocket 5.5
    merge_into(transform, item.transform);
    return transform;
}

json filter_json(const FakeObsFilter& filter, std::size_t index, bool with_name) {
    json out = json::object();
    out["filterEnabled"] = filter.enabled;
    out["filterIndex"] = index;
    out["filterKind"] = filter.kind;
    if (with_name) out["filterName"] = filter.name;
    out["filterSettings"] = filter.settings;
    return out;
}

// The obs-websocket release the model stands for: 5.3 brought the UUIDs.
const char* websocket_version(const FakeObsModel& model) {
    return model.uuids ? "5.5.2" : "5.1.0";
}

// SetSceneItemTransform's checks, as obs-websocket 5 makes them: numbers within their ranges, a
// known bounds type, bounds of at least one pixel, and at least one change.
void check_transform(const json& transform) {
    struct Range {
        const char* key;
        double low;
        double high;
    };
    static const Range ranges[] = {
        {"positionX", -90001.0, 90001.0},     {"positionY", -90001.0, 90001.0}, {"rotation", -360.0, 360.0},
        {"scaleX", -90001.0, 90001.0},        {"scaleY", -90001.0, 90001.0},    {"alignment", 0, 4294967295.0},
        {"boundsAlignment", 0, 4294967295.0}, {"boundsWidth", 1.0, 90001.0},    {"boundsHeight", 1.0, 90001.0},
        {"cropLeft", 0.0, 100000.0},          {"cropRight", 0.0, 100000.0},     {"cropTop", 0.0, 100000.0},
        {"cropBottom", 0.0, 100000.0}};
    // Only a listed key or boundsType counts as a change, so an object holding nothing but unknown
    // keys is refused at the end.
    bool changed = false;
    for (const auto& range : ranges) {
        const json& value = member(transform, range.key);
        if (value.is_null()) continue;
        if (!value.is_number())
            throw Refusal{INVALID_REQUEST_FIELD_TYPE, std::string("The field `") + range.key + "` must be a number."};
        const double number = value.get<double>();
        // Both ends of a range are allowed: positionX 90001 passes, while boundsWidth 0 is below
        // its minimum of 1 and is refused. The default transform reports boundsWidth 0.0, so a
        // client that reads it and sends it back whole is refused.
        if (number < range.low || number > range.high)
            throw Refusal{REQUEST_FIELD_OUT_OF_RANGE, std::string("The field `") + range.key + "` is out of range."};
        changed = true;
    }
    static const std::set<std::string> bounds_types{
        "OBS_BOUNDS_NONE",           "OBS_BOUNDS_STRETCH",         "OBS_BOUNDS_SCALE_INNER", "OBS_BOUNDS_SCALE_OUTER",
        "OBS_BOUNDS_SCALE_TO_WIDTH", "OBS_BOUNDS_SCALE_TO_HEIGHT", "OBS_BOUNDS_MAX_ONLY"};
    if (const json& type = member(transform, "boundsType"); !type.is_null()) {
        if (!type.is_string() || !bounds_types.contains(type.get<std::string>()))
            throw Refusal{INVALID_REQUEST_FIELD, "The field `boundsType` has an invalid value."};
        changed = true;
    }
    if (!changed) throw Refusal{CANNOT_ACT, "You have not provided any valid transform changes."};
}

// Appends at the end of the list, which gives the new item the highest index. IDs come from one
// counter for the whole model, so items in different scenes do not share one.
long long new_item(FakeObsModel& model, FakeObsScene& scene, const std::string& source, bool enabled) {
    const long long id = model.next_item_id++;
    scene.items.push_back(FakeObsItem{id, source, enabled, json::object()});
    return id;
}

using Handler =
    std::function<json(FakeObsModel&, const json&, const std::set<std::string>&, const std::set<std::string>&)>;

// Maps each request type to its handler. The table is built on first use and then shared by all
// servers in the process, so handlers keep no state of their own and work on the model they are
// given. The two sets passed along are the omitted request types and the omitted input kinds, in
// that order.
const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table = [] {
        std::map<std::string, Handler> h;
        h["GetVersion"] = [](FakeObsModel& m, const json&, const std::set<std::string>& omitted,
                             const std::set<std::string>&) {
            json requests = json::array();
            // The handler asks for the table when it runs, not while the table is being built, so
            // this call does not re-enter the initialization. The map is ordered, so the types
            // come out sorted by name.
            for (const auto& [type, handler] : handlers())
                if (!omitted.contains(type)) requests.push_back(type);
            return json{
                {"availableRequests", requests},
                {"obsVersion", m.uuids ? "30.2.3" : "29.0.2"},
                {"obsWebSocketVersion", websocket_version(m)},
                {"platform", "debian"},
                {"platformDescription", m.uuids ? "Debian GNU/Linux 13 (trixie)" : "Debian GNU/Linux 12 (bookworm)"},
                {"rpcVersion", 1},
                {"supportedImageFormats", json::array({"png", "jpg"})}};
        };
        h["GetInputKindList"] = [](FakeObsModel& m, const json& d, const std::set<std::string>&,
                                   const std::set<std::string>& omitted) {
            // `unversioned` names the kinds without their "_v2"/"_v3" suffix, as OBS does.
            const bool unversioned = optional_bool(d, "unversioned", false);
            json kinds = json::array();
            for (const auto& kind : m.input_kinds) {
                if (omitted.contains(kind)) continue;
                std::string name = kind;
                // The suffix goes only if digits alone follow the last "_v": text_ft2_source_v2
                // becomes text_ft2_source, while a name ending in "_video" stays whole. The npos
                // test has to come before the arithmetic on the position.
                if (const auto at = name.rfind("_v"); unversioned && at != std::string::npos && at + 2 < name.size() &&
                                                      std::all_of(name.begin() + static_cast<long>(at) + 2, name.end(),
                                                                  [](char c) { return c >= '0' && c <= '9'; }))
                    name.erase(at);
                // Two versions of a kind shorten to the same name, which must be listed once.
                if (std::find(kinds.begin(), kinds.end(), json(name)) == kinds.end()) kinds.push_back(name);
            }
            return json{{"inputKinds", kinds}};
        };
        // Wraps handlers that have no use for the omission sets. The stored function copies fn,
        // since the argument is gone by the time a request arrives; the table under construction
        // is captured by reference but used only during the build.
        auto plain = [&h](const char* type, std::function<json(FakeObsModel&, const json&)> fn) {
            h[type] = [fn](FakeObsModel& m, const json& d, const std::set<std::string>&, const std::set<std::string>&) {
                return fn(m, d);
            };
        };
        plain("GetSceneList", [](FakeObsModel& m, const json&) {
            json scenes = json::array();
            for (std::size_t i = 0; i < m.scenes.size(); ++i) {
                json scene{{"sceneIndex", i}, {"sceneName", m.scenes[i].name}};
                // UUIDs appear in replies only when the model stands for a release that has them,
                // so tests can run a client against both kinds of server.
                if (m.uuids) scene["sceneUuid"] = m.scenes[i].uuid;
                scenes.push_back(scene);
            }
            return json{{"currentPreviewSceneName", nullptr},
                        {"currentProgramSceneName", m.program_scene.empty() ? json(nullptr) : json(m.program_scene)},
                        {"scenes", scenes}};
        });
        plain("GetCurrentProgramScene", [](FakeObsModel& m, const json&) {
            return json{{"currentProgramSceneName", m.program_scene}};
        });
        plain("SetCurrentProgramScene", [](FakeObsModel& m, const json& d) {
            // An unknown scene is refused before the assignment, so the program scene keeps its
            // value.
            m.program_scene = scene_of(m, d).name;
            return json::object();
        });
        plain("CreateScene", [](FakeObsModel& m, const json& d) {
            const std::string name = text_field(d, "sceneName");
            // Scenes and inputs share one set of names, so an input of that name blocks the scene
            // too. CreateInput makes the same check the other way round.
            if (m.scene(name) || m.input(name))
                throw Refusal{RESOURCE_ALREADY_EXISTS, "A source already exists by that scene name."};
            json out = json::object();
            const auto& scene = m.add_scene(name);
            if (m.uuids) out["sceneUuid"] = scene.uuid;
            return out;
        });
        plain("GetInputList", [](FakeObsModel& m, const json& d) {
            const json& kind = member(d, "inputKind");
            json inputs = json::array();
            for (const auto& input : m.inputs) {
                // The filter applies only when the kind is a string; absent or of another type, it
                // lets all inputs through.
                if (kind.is_string() && kind != input.kind) continue;
                json entry{{"inputKind", input.kind}, {"inputName", input.name}, {"unversionedInputKind", input.kind}};
                if (m.uuids) entry["inputUuid"] = input.uuid;
                inputs.push_back(entry);
            }
            return json{{"inputs", inputs}};
        });
        plain("GetVideoSettings", [](FakeObsModel& m, const json&) {
            return json{{"baseHeight", m.base_height}, {"baseWidth", m.base_width},     {"fpsDenominator", 1},
                        {"fpsNumerator", 30},          {"outputHeight", m.base_height}, {"outputWidth", m.base_width}};
        });
        plain("GetInputSettings", [](FakeObsModel& m, const json& d) {
            const auto& input = input_of(m, d);
            return json{{"inputKind", input.kind}, {"inputSettings", input.settings}};
        });
        plain("SetInputSettings", [](FakeObsModel& m, const json& d) {
            auto& input = input_of(m, d);
            const json& settings = object_field(d, "inputSettings");
            // Overlay is on by default and keeps settings the client did not mention. With overlay
            // false the sent object becomes the whole settings, so {"b":3} leaves nothing but b.
            if (optional_bool(d, "overlay", true))
                merge_into(input.settings, settings);
            else
                input.settings = settings;
            return json::object();
        });
        // Makes the input and its first scene item in one request. Scene, names and kind are
        // checked in turn before anything is added, and the first failing check decides the status
        // code. Settings that are not an object are taken as empty instead of being refused.
        plain("CreateInput", [](FakeObsModel& m, const json& d) {
            auto& scene = scene_of(m, d);
            const std::string name = text_field(d, "inputName");
            const std::string kind = text_field(d, "inputKind");
            if (m.input(name) || m.scene(name))
                throw Refusal{RESOURCE_ALREADY_EXISTS, "A source already exists by that input name."};
            if (std::find(m.input_kinds.begin(), m.input_kinds.end(), kind) == m.input_kinds.end())
                throw Refusal{INVALID_INPUT_KIND, "Your specified input kind is not supported by OBS."};
            const json& settings = member(d, "inputSettings");
            const std::string scene_name = scene.name;
            auto& input = m.add_input(name, kind, settings.is_object() ? settings : json::object());
            json out = json::object();
            if (m.uuids) out["inputUuid"] = input.uuid;
            out["sceneItemId"] = new_item(m, *m.scene(scene_name), name, optional_bool(d, "sceneItemEnabled", true));
            return out;
        });
        plain("RemoveInput", [](FakeObsModel& m, const json& d) {
            m.remove_input(input_of(m, d).name);
            return json::object();
        });
        plain("GetSceneItemList", [](FakeObsModel& m, const json& d) {
            const auto& scene = scene_of(m, d);
            json items = json::array();
            for (std::size_t i = 0; i < scene.items.size(); ++i) {
                const auto& item = scene.items[i];
                // A source that is no input of the model is reported as a scene, with a null kind
                // and without a UUID.
                const FakeObsInput* input = m.input(item.source);
                json entry{{"inputKind", input ? json(input->kind) : json(nullptr)},
                           {"isGroup", nullptr},
                           {"sceneItemBlendMode", "OBS_BLEND_NORMAL"},
                           {"sceneItemEnabled", item.enabled},
                           {"sceneItemId", item.id},
                           {"sceneItemIndex", i},
                           {"sceneItemLocked", false},
                           {"sceneItemTransform", transform_of(m, item)},
                           {"sourceName", item.source},
                           {"sourceType", input ? "OBS_SOURCE_TYPE_INPUT" : "OBS_SOURCE_TYPE_SCENE"}};
                if (m.uuids && input) entry["sourceUuid"] = input->uuid;
                items.push_back(entry);
            }
            return json{{"sceneItems", items}};
        });
        plain("CreateSceneItem", [](FakeObsModel& m, const json& d) {
            auto& scene = scene_of(m, d);
            const std::string source = text_field(d, "sourceName");
            // Only inputs are accepted as the source; the name of a scene is refused as not found.
            if (!m.input(source))
                throw Refusal{RESOURCE_NOT_FOUND, "No source was found by the name of `" + source + "`."};
            return json{{"sceneItemId", new_item(m, scene, source, optional_bool(d, "sceneItemEnabled", true))}};
        });
        plain("RemoveSceneItem", [](FakeObsModel& m, const json& d) {
            const auto& item = item_of(m, d);
            m.remove_item(d.at("sceneName").get<std::string>(), item.id);
            return json::object();
        });
        plain("GetSceneItemId", [](FakeObsModel& m, const json& d) {
            const auto& scene = scene_of(m, d);
            const std::string source = text_field(d, "sourceName");
            // When the source sits in the scene more than once, the item with the lowest index
            // answers.
            for (const auto& item : scene.items)
                if (item.source == source) return json{{"sceneItemId", item.id}};
            throw Refusal{RESOURCE_NOT_FOUND, "No scene items were found in the specified scene by that name."};
        });
        plain("GetSceneItemEnabled", [](FakeObsModel& m, const json& d) {
            return json{{"sceneItemEnabled", item_of(m, d).enabled}};
        });
        plain("SetSceneItemEnabled", [](FakeObsModel& m, const json& d) {
            auto& item = item_of(m, d);
            item.enabled = bool_field(d, "sceneItemEnabled");
            return json::object();
        });
        plain("GetSceneItemTransform", [](FakeObsModel& m, const json& d) {
            return json{{"sceneItemTransform", transform_of(m, item_of(m, d))}};
        });
        plain("SetSceneItemTransform", [](FakeObsModel& m, const json& d) {
            auto& item = item_of(m, d);
            const json& transform = object_field(d, "sceneItemTransform");
            // The check runs before the merge, so a transform with one bad value stores none of
            // its values. The merge keeps earlier changes to keys not named this time.
            check_transform(transform);
            merge_into(item.transform, transform);
            return json::object();
        });
        plain("GetSceneItemIndex", [](FakeObsModel& m, const json& d) {
            const auto& item = item_of(m, d);
            const auto& items = m.scene(d.at("sceneName").get<std::string>())->items;
            // An unknown ID has already been refused by item_of, so the loop finds its item.
            for (std::size_t i = 0; i < items.size(); ++i)
                if (items[i].id == item.id) return json{{"sceneItemIndex", i}};
            return json::object();
        });
        plain("SetSceneItemIndex", [](FakeObsModel& m, const json& d) {
            // The ID is copied because the list is about to change under any reference into it.
            const long long id = item_of(m, d).id;
            auto& items = m.scene(d.at("sceneName").get<std::string>())->items;
            const long long wanted = integer_field(d, "sceneItemIndex");
            auto it = std::find_if(items.begin(), items.end(), [&](const FakeObsItem& i) { return i.id == id; });
            FakeObsItem moved = *it;
            items.erase(it);
            // The clamp uses the list without the moved item, so the index is the final position.
            // With a, b, c and a moved to 2, the rest is b, c and the result b, c, a. Index 9
            // gives the same result, and -1 puts the item first.
            const auto position = std::clamp<long long>(wanted, 0, static_cast<long long>(items.size()));
            items.insert(items.begin() + position, moved);
            return json::object();
        });
        plain("GetInputMute", [](FakeObsModel& m, const json& d) {
            return json{{"inputMuted", audio_input_of(m, d).muted}};
        });
        plain("SetInputMute", [](FakeObsModel& m, const json& d) {
            auto& input = audio_input_of(m, d);
            input.muted = bool_field(d, "inputMuted");
            return json::object();
        });
        plain("GetInputVolume", [](FakeObsModel& m, const json& d) {
            const auto& input = audio_input_of(m, d);
            // A factor of 1 is 0 dB and 0.5 is about -6 dB. Zero gets a fixed -100, because its
            // logarithm is minus infinity and JSON has no number for that.
            return json{{"inputVolumeDb", input.volume_mul > 0 ? 20.0 * std::log10(input.volume_mul) : -100.0},
                        {"inputVolumeMul", input.volume_mul}};
        });
        plain("GetSourceFilterList", [](FakeObsModel& m, const json& d) {
            const auto& filters = filters_of(m, d);
            json list = json::array();
            for (std::size_t i = 0; i < filters.size(); ++i) list.push_back(filter_json(filters[i], i, true));
            return json{{"filters", list}};
        });
        plain("GetSourceFilter", [](FakeObsModel& m, const json& d) {
            const auto& filter = filter_of(m, d);
            const auto& filters = filters_of(m, d);
            // Both calls resolve to the same vector, so the distance from its start is the index
            // of the filter. This holds only while filters_of returns a reference and not a copy.
            const auto index = static_cast<std::size_t>(&filter - filters.data());
            return filter_json(filter, index, false);
        });
        plain("CreateSourceFilter", [](FakeObsModel& m, const json& d) {
            auto& filters = filters_of(m, d);
            const std::string name = text_field(d, "filterName");
            const std::string kind = text_field(d, "filterKind");
            // Filter names need to be unique within one source only; another source may use the
            // same name.
            if (std::any_of(filters.begin(), filters.end(), [&](const FakeObsFilter& f) { return f.name == name; }))
                throw Refusal{RESOURCE_ALREADY_EXISTS, "A filter already exists by that name."};
            if (std::find(m.filter_kinds.begin(), m.filter_kinds.end(), kind) == m.filter_kinds.end())
                throw Refusal{INVALID_FILTER_KIND, "Your specified filter kind is not supported by OBS."};
            const json& settings = member(d, "filterSettings");
            filters.push_back(FakeObsFilter{name, kind, settings.is_object() ? settings : json::object(), true});
            return json::object();
        });
        plain("RemoveSourceFilter", [](FakeObsModel& m, const json& d) {
            // The name is copied, because a reference into the vector would change meaning while
            // erase_if moves the elements.
            const std::string name = filter_of(m, d).name;
            std::erase_if(filters_of(m, d), [&](const FakeObsFilter& f) { return f.name == name; });
            return json::object();
        });
        plain("SetSourceFilterEnabled", [](FakeObsModel& m, const json& d) {
            auto& filter = filter_of(m, d);
            filter.enabled = bool_field(d, "filterEnabled");
            return json::object();
        });
        plain("SetSourceFilterSettings", [](FakeObsModel& m, const json& d) {
            auto& filter = filter_of(m, d);
            const json& settings = object_field(d, "filterSettings");
            if (optional_bool(d, "overlay", true))
                merge_into(filter.settings, settings);
            else
                filter.settings = settings;
            return json::object();
        });
        // Offered, as OBS offers them, so that tests can check they are never sent.
        for (const char* type : {"StartStream", "StopStream", "StartRecord", "StopRecord"})
            plain(type, [](FakeObsModel&, const json&) { return json::object(); });
        return h;
    }();
    return table;
}

// Fills 32 random bytes as eight 32-bit words, which gives 44 characters of Base64. Salt and
// challenge both come from here.
std::string random_base64() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toBase64().toStdString();
}

void send(QWebSocket* socket, const json& message) {
    socket->sendTextMessage(QString::fromStdString(write_json(message, JsonStyle{})));
}

// Builds the op 7 message. The result flag follows from the code, and responseData is left out
// both on failure and when a handler returned an empty object, so a client cannot count on that
// key. A batch reuses the d part of this message as one result.
json reply_message(const std::string& type, const json& id, int code, const std::string& comment, const json& data) {
    json status{{"code", code}, {"result", code == SUCCESS}};
    if (!comment.empty()) status["comment"] = comment;
    json d{{"requestId", id}, {"requestStatus", status}, {"requestType", type}};
    if (code == SUCCESS && !data.empty()) d["responseData"] = data;
    return json{{"d", d}, {"op", 7}};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The server

struct FakeObsServer::Impl {
    // A scripted fault for one request type. For reject the code is the status to answer with; for
    // nested it is the depth of the arrays. A positive times counts down to removal, and a
    // negative one lasts until the faults are cleared.
    struct Script {
        Fault fault;
        int code;
        int times;
    };
    struct BatchScript {
        BatchFault fault;
        int times;
    };
    // What the server remembers about a connection. Salt and challenge are kept from the hello,
    // because the answer in the identify message can be checked only against the same pair.
    struct Session {
        bool identified = false;
        std::string salt;
        std::string challenge;
    };

    // Guarded by `mutex`.
    mutable std::mutex mutex;
    // Signalled once, when the server thread has tried to listen; the constructor waits on it.
    std::condition_variable changed;
    FakeObsModel model;
    std::optional<std::string> password;
    std::optional<json> hello;
    std::optional<json> identify_reply;
    bool refuse = false;
    std::set<std::string> omitted_requests;
    std::set<std::string> omitted_kinds;
    std::map<std::string, Script> faults;
    std::map<std::string, std::function<void(FakeObsModel&, const json&)>> hooks;
    std::vector<FakeObsRequest> requests;
    std::vector<json> batches;  // the `d` of every request batch, without its requests
    std::optional<BatchScript> batch_script;
    std::vector<json> identifies;
    int connections = 0;
    // Becomes true when the attempt to listen is over, even if it failed; the port tells which,
    // with -1 for failure.
    bool listening = false;
    int port = 0;

    // Touched on the server thread only, except the pointers, published once under `mutex`.
    std::unique_ptr<QThread> thread;
    QWebSocketServer* server = nullptr;
    QEventLoop* loop = nullptr;
    std::map<QWebSocket*, Session> sessions;
    // Atomic so that a test can read it without the mutex while the server thread changes it.
    std::atomic<int> open{0};

    void accept(QWebSocket* socket);
    void on_text(QWebSocket* socket, const QString& text);
    void on_identify(QWebSocket* socket, Session& session, const json& data);
    void on_request(QWebSocket* socket, const json& data);
    void on_batch(QWebSocket* socket, const json& data);
    // Records one request (`batch` 0 when alone), carries it out on the model and returns its reply
    // message with the fault scripted for it.
    std::pair<json, std::optional<Script>> carry_out(const json& data, int batch);
    // Sends a reply message (op 7 or 9) the way the script's fault spoils it.
    void deliver(QWebSocket* socket, const json& reply, const std::optional<Script>& script);
};

// Runs on the server thread for each new connection and sends the hello. A refused connection
// still adds to the connection count but gets no session and no hello, so it never counts as open.
void FakeObsServer::Impl::accept(QWebSocket* socket) {
    std::unique_lock hold(mutex);
    ++connections;
    if (refuse) {
        hold.unlock();
        socket->abort();
        socket->deleteLater();
        return;
    }
    Session session;
    json message;
    // A scripted hello replaces the whole message; the built one offers authentication only when a
    // password is set.
    if (hello) {
        message = *hello;
    } else {
        json d{{"obsWebSocketVersion", websocket_version(model)}, {"rpcVersion", 1}};
        if (password) {
            session.salt = random_base64();
            session.challenge = random_base64();
            d["authentication"] = json{{"challenge", session.challenge}, {"salt", session.salt}};
        }
        message = json{{"d", d}, {"op", 0}};
    }
    hold.unlock();
    // The session must exist before the signals are connected, since on_text ignores a socket it
    // cannot find here.
    sessions[socket] = session;
    ++open;
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [this, socket](const QString& text) { on_text(socket, text); });
    QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
        // The erase result guards the counter, so a socket already taken out is not subtracted
        // twice. The socket is deleted later because this code runs inside one of its own signals.
        if (sessions.erase(socket)) --open;
        socket->deleteLater();
    });
    send(socket, message);
}

// Sorts messages by op: 1 identifies, 6 is a request, 8 a batch, and anything else is ignored.
// Text that is not JSON closes the connection, and so does a request or batch sent before
// identifying.
void FakeObsServer::Impl::on_text(QWebSocket* socket, const QString& text) {
    const auto found = sessions.find(socket);
    if (found == sessions.end()) return;
    json message;
    try {
        message = parse_json(text.toStdString());
    } catch (const std::exception&) {
        socket->close(QWebSocketProtocol::CloseCode(4002), QStringLiteral("Not JSON"));
        return;
    }
    const json& op = member(message, "op");
    const json& data = member(message, "d");
    if (op == 1) {
        on_identify(socket, found->second, data);
    } else if (op == 6 || op == 8) {
        if (!found->second.identified) {
            socket->close(QWebSocketProtocol::CloseCode(4007), QStringLiteral("Not identified"));
            return;
        }
        if (op == 6)
            on_request(socket, data);
        else
            on_batch(socket, data);
    }
}

// Records the message before judging it, so tests also see identify messages that were turned
// away. The scripted values are copied under the lock and used after its release, which keeps
// sending out of the locked part.
void FakeObsServer::Impl::on_identify(QWebSocket* socket, Session& session, const json& data) {
    std::unique_lock hold(mutex);
    identifies.push_back(data);
    const auto reply = identify_reply;
    const auto expected_password = password;
    hold.unlock();
    // A scripted reply goes out instead of any check, and the session stays unidentified, so later
    // requests on it are closed off.
    if (reply) {
        send(socket, *reply);
        return;
    }
    if (expected_password) {
        const json& answer = member(data, "authentication");
        if (!answer.is_string() ||
            answer.get<std::string>() != obs_authentication(*expected_password, session.salt, session.challenge)) {
            socket->close(QWebSocketProtocol::CloseCode(4009), QStringLiteral("Authentication failed."));
            return;
        }
    }
    // Tested after the password, so a message wrong in both ways is closed for the failed
    // authentication.
    if (member(data, "rpcVersion") != 1) {
        socket->close(QWebSocketProtocol::CloseCode(4010), QStringLiteral("Unsupported rpc version"));
        return;
    }
    session.identified = true;
    send(socket, json{{"d", json{{"negotiatedRpcVersion", 1}}}, {"op", 2}});
}

std::pair<json, std::optional<FakeObsServer::Impl::Script>> FakeObsServer::Impl::carry_out(const json& data,
                                                                                           int batch) {
    const json& type_value = member(data, "requestType");
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : std::string();
    const json id = member(data, "requestId");
    const json& fields_value = member(data, "requestData");
    const json fields = fields_value.is_object() ? fields_value : json::object();

    // The lock spans recording, handling and the hook of one request, so a test holding the model
    // sees it before or after a request, never in between. In a batch it is taken anew for each
    // request, and a test may get in between two of them.
    std::lock_guard hold(mutex);
    requests.push_back(FakeObsRequest{type, fields, id, batch});
    std::optional<Script> script;
    if (auto found = faults.find(type); found != faults.end()) {
        script = found->second;
        // The copy in script is taken before the count goes down. With times 2, the first request
        // leaves 1, the second removes the entry, and the third meets no fault. A negative count
        // is left as it is.
        if (found->second.times > 0 && --found->second.times == 0) faults.erase(found);
    }
    int code = SUCCESS;
    std::string comment;
    json response = json::object();
    // Reject is the only fault that skips the handler. Under all others the request takes effect
    // on the model, and just the reply is spoiled later, as when a real answer gets lost.
    if (script && script->fault == Fault::reject) {
        code = script->code;
        comment = "Scripted refusal.";
    } else if (const auto handler = handlers().find(type);
               handler == handlers().end() || omitted_requests.contains(type)) {
        code = UNKNOWN_REQUEST_TYPE;
        comment = "Your request type is not valid.";
    } else {
        try {
            // The handler works on a copy, and a refusal thrown halfway leaves the real model
            // untouched. The move makes the change visible in one step.
            FakeObsModel changed_model = model;
            response = handler->second(changed_model, fields, omitted_requests, omitted_kinds);
            model = std::move(changed_model);
            // The hook runs only after a success and on the updated model, so it can add changes a
            // user might make at that moment. It is called with the mutex held and must not call
            // server methods that lock it.
            if (auto hook = hooks.find(type); hook != hooks.end()) hook->second(model, fields);
        } catch (const Refusal& refusal) {
            code = refusal.code;
            comment = refusal.comment;
        }
    }
    return {reply_message(type, id, code, comment, response), script};
}

// Some faults replace the reply and return early; others send something before or after it and
// fall through to the normal send. No script, or reject, means the reply goes out unchanged, since
// a refusal is already part of it.
void FakeObsServer::Impl::deliver(QWebSocket* socket, const json& reply, const std::optional<Script>& script) {
    const auto fault = script ? std::optional<Fault>(script->fault) : std::nullopt;
    if (fault == Fault::silent) return;
    // Abort cuts the connection without a closing handshake, so the client learns nothing about
    // whether the request was carried out.
    if (fault == Fault::drop) {
        socket->abort();
        return;
    }
    if (fault == Fault::not_json) {
        socket->sendTextMessage(QStringLiteral("{\"op\": 7, \"d\": "));
        return;
    }
    if (fault == Fault::nested) {
        // Written by hand: the program's own writer refuses such depths.
        const auto depth = static_cast<std::size_t>(script->code);
        json plain = reply;
        plain["d"].erase("responseData");
        std::string text = write_json(plain, JsonStyle{});
        // Puts the nested data in front of requestId; with code 3 it reads
        // "responseData":{"x":[[[]]]}. The real responseData was erased above, so the key does not
        // appear twice.
        text.insert(text.find("\"requestId\""),
                    R"("responseData":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "},");
        socket->sendTextMessage(QString::fromStdString(text));
        return;
    }
    if (fault == Fault::other_id_first) {
        json other = reply;
        // The stray reply differs only in its ID, and the proper one follows; a client has to
        // match IDs instead of taking the first answer.
        other["d"]["requestId"] = "00000000000000000000000000000000";
        send(socket, other);
    }
    if (fault == Fault::event_first)
        send(socket, json{{"d", json{{"eventData", json{{"inputName", "x"}, {"inputMuted", true}}},
                                     {"eventIntent", 8},
                                     {"eventType", "InputMuteStateChanged"}}},
                          {"op", 5}});
    send(socket, reply);
    // The reply is sent before the close, so the client gets its answer and then loses the
    // connection.
    if (fault == Fault::drop_after) socket->close();
}

void FakeObsServer::Impl::on_request(QWebSocket* socket, const json& data) {
    const auto [reply, script] = carry_out(data, 0);
    deliver(socket, reply, script);
}

void FakeObsServer::Impl::on_batch(QWebSocket* socket, const json& data) {
    const json& list = member(data, "requests");
    if (!list.is_array()) {
        socket->close(QWebSocketProtocol::CloseCode(4003), QStringLiteral("Missing requests"));
        return;
    }
    int number = 0;
    {
        std::lock_guard hold(mutex);
        json options = data;
        options.erase("requests");
        batches.push_back(std::move(options));
        // Taken after the push, so the first batch is number 1 and 0 stays free for single
        // requests. Clearing the recorded requests does not restart the count.
        number = static_cast<int>(batches.size());
    }
    // Serially, as obs-websocket runs a batch; the first fault other than a refusal spoils the whole reply.
    json results = json::array();
    std::optional<Script> spoiler;
    for (const json& request : list) {
        auto [reply, script] = carry_out(request, number);
        // A refusal shows in the status of its own result, and nested is not applied to batches.
        // Of the remaining faults, the first one met decides how the whole reply is delivered. The
        // later requests are still carried out.
        if (script && script->fault != Fault::reject && script->fault != Fault::nested && !spoiler) spoiler = script;
        json result = std::move(reply["d"]);
        // carry_out copies the ID even when it is null; a request sent without one gets a result
        // without the key.
        if (member(request, "requestId").is_null()) result.erase("requestId");
        results.push_back(std::move(result));
    }
    std::optional<BatchFault> fault;
    {
        // The batch script is used up per batch, not per request, with the same counting as the
        // request faults: positive counts down, negative stays.
        std::lock_guard hold(mutex);
        if (batch_script) {
            fault = batch_script->fault;
            if (batch_script->times > 0 && --batch_script->times == 0) batch_script.reset();
        }
    }
    // These faults bend the finished results while the model keeps the effect of all requests.
    // Those that need a first or last entry do nothing to an empty batch.
    if (fault == BatchFault::missing_result && !results.empty()) results.erase(results.end() - 1);
    if (fault == BatchFault::reversed) std::reverse(results.begin(), results.end());
    if (fault == BatchFault::other_result_id && !results.empty())
        results.front()["requestId"] = "00000000000000000000000000000000";
    if (fault == BatchFault::repeated_result && !results.empty()) results.push_back(results.front());
    json reply{{"d", json{{"requestId", member(data, "requestId")}, {"results", std::move(results)}}}, {"op", 9}};
    if (fault == BatchFault::no_results) reply["d"].erase("results");
    // A batch fault and a request fault can meet: the bent reply then also passes through the
    // spoiler.
    deliver(socket, reply, spoiler);
}

// Starts the thread and returns once the port is known. The loop and the listener live on the
// stack of the thread, so their pointers are good only while it runs, and the listener and its
// sockets belong to the thread that uses them.
FakeObsServer::FakeObsServer() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread.reset(QThread::create([impl] {
        QEventLoop loop;
        QWebSocketServer server(QStringLiteral("fake-obs"), QWebSocketServer::NonSecureMode);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [impl, &server] {
            while (server.hasPendingConnections()) impl->accept(server.nextPendingConnection());
        });
        // Port 0 lets the system choose a free one, so several servers can run at the same time.
        const bool listening = server.listen(QHostAddress::LocalHost, 0);
        {
            std::lock_guard hold(impl->mutex);
            impl->server = &server;
            impl->loop = &loop;
            impl->listening = true;
            // The flag is set even when listening failed, or the constructor would wait forever;
            // -1 then makes it throw.
            impl->port = listening ? server.serverPort() : -1;
            impl->changed.notify_all();
        }
        if (listening) loop.exec();
        for (auto& [socket, session] : impl->sessions) {
            // Signals are cut first: abort would otherwise run the disconnected handler, which
            // erases from the map this loop is walking. The sockets are deleted here while their
            // thread and listener still exist.
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            delete socket;
        }
        impl->sessions.clear();
        server.close();
    }));
    impl->thread->setObjectName(QStringLiteral("fake-obs"));
    impl->thread->start();
    std::unique_lock hold(impl->mutex);
    impl->changed.wait(hold, [impl] { return impl->listening; });
    port_ = impl->port;
    if (port_ <= 0) throw std::runtime_error("the fake OBS server could not listen");
}

FakeObsServer::~FakeObsServer() {
    {
        std::lock_guard hold(impl_->mutex);
        if (impl_->loop) {
            QEventLoop* loop = impl_->loop;
            // Queued, so the quit is handled inside the running loop; a direct call before exec
            // had begun would be lost.
            QMetaObject::invokeMethod(
                loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
        }
    }
    // Waits without the mutex, since the thread may need it to finish the message it is handling.
    impl_->thread->wait();
}

// Affects the hello of later connections, but identify reads the value afresh. A change between
// the two also changes what a waiting connection must answer.
void FakeObsServer::set_password(std::optional<std::string> password) {
    std::lock_guard hold(impl_->mutex);
    impl_->password = std::move(password);
}

void FakeObsServer::set_hello(std::optional<json> message) {
    std::lock_guard hold(impl_->mutex);
    impl_->hello = std::move(message);
}

void FakeObsServer::set_identify_reply(std::optional<json> message) {
    std::lock_guard hold(impl_->mutex);
    impl_->identify_reply = std::move(message);
}

// Connections that are already open stay; only new ones are cut.
void FakeObsServer::refuse_connections(bool refuse) {
    std::lock_guard hold(impl_->mutex);
    impl_->refuse = refuse;
}

// Runs on the server thread and returns when the sockets have been aborted. Calling it from that
// thread, as from a hook, would deadlock, and so can calling it while holding a model handle,
// because the server thread may be waiting for the mutex.
void FakeObsServer::drop_connections() {
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(
        impl->server,
        [impl] {
            // The sockets are collected first, since abort can run the disconnected handler at
            // once and that erases from the sessions.
            std::vector<QWebSocket*> sockets;
            for (auto& [socket, session] : impl->sessions) sockets.push_back(socket);
            for (QWebSocket* socket : sockets) socket->abort();
        },
        Qt::BlockingQueuedConnection);
}

void FakeObsServer::omit_request(const std::string& type) {
    std::lock_guard hold(impl_->mutex);
    impl_->omitted_requests.insert(type);
}

void FakeObsServer::omit_input_kind(const std::string& kind) {
    std::lock_guard hold(impl_->mutex);
    impl_->omitted_kinds.insert(kind);
}

void FakeObsServer::clear_omissions() {
    std::lock_guard hold(impl_->mutex);
    impl_->omitted_requests.clear();
    impl_->omitted_kinds.clear();
}

// One script is kept per request type and a new one replaces it. Zero times does nothing, so an
// earlier script for the type stays in force.
void FakeObsServer::fault(const std::string& type, Fault fault, int code, int times) {
    std::lock_guard hold(impl_->mutex);
    if (times == 0) return;
    impl_->faults[type] = Impl::Script{fault, code, times};
}

void FakeObsServer::clear_faults() {
    std::lock_guard hold(impl_->mutex);
    impl_->faults.clear();
    impl_->batch_script.reset();
}

void FakeObsServer::batch_fault(BatchFault fault, int times) {
    std::lock_guard hold(impl_->mutex);
    if (times == 0) return;
    impl_->batch_script = Impl::BatchScript{fault, times};
}

std::vector<json> FakeObsServer::batches() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->batches;
}

// An empty function removes the hook. The hook itself runs on the server thread, so what it
// captures must be usable from there and outlive the requests.
void FakeObsServer::on_request(const std::string& type, std::function<void(FakeObsModel&, const json&)> hook) {
    std::lock_guard hold(impl_->mutex);
    if (hook)
        impl_->hooks[type] = std::move(hook);
    else
        impl_->hooks.erase(type);
}

// The handle carries the lock, and no request is carried out while it lives. Keep it short, and
// call no other locking method of the server from the same thread, because the mutex is not
// recursive.
FakeObsServer::ModelHandle FakeObsServer::model() {
    return ModelHandle(std::unique_lock(impl_->mutex), &impl_->model);
}

// Returns a copy, so the caller can walk the list while further requests come in.
std::vector<FakeObsRequest> FakeObsServer::requests() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->requests;
}

std::vector<std::string> FakeObsServer::request_types() const {
    std::lock_guard hold(impl_->mutex);
    std::vector<std::string> types;
    for (const auto& request : impl_->requests) types.push_back(request.type);
    return types;
}

int FakeObsServer::count(std::string_view type) const {
    std::lock_guard hold(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                          [&](const FakeObsRequest& request) { return request.type == type; }));
}

void FakeObsServer::clear_requests() {
    std::lock_guard hold(impl_->mutex);
    impl_->requests.clear();
}

std::vector<json> FakeObsServer::identify_messages() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->identifies;
}

// Counts all connections ever accepted from the listener, refused and closed ones included,
// whereas the open count follows the sessions.
int FakeObsServer::connections() const {
    std::lock_guard hold(impl_->mutex);
    return impl_->connections;
}

int FakeObsServer::open_connections() const {
    return impl_->open.load();
}

}  // namespace lumarest::testing
