/*
 * Projects a backend game record into the fixed set of fields the overlay may show, and derives
 * the reduced variants shown when the link is stale, lost or refused. overlay_state checks the
 * record's containers, then sends each player through player_record and the settings through
 * design_record, with one Origin deciding which image URLs survive. A container of the wrong shape
 * throws ValueError, while an unusable colour, image URL, seat or exit reason is replaced by a
 * default or null, or left out. The reduced variants start from an existing state and share
 * without_live_marks, which copies it before clearing anything.
 */
#include "game/overlay_state.h"

#include <array>
#include <optional>
#include <string>

#include "core/ascii.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/url_reference.h"
#include "core/utf8.h"

namespace lumarest {

namespace {

// player_record unpacks the values by position, so the order here must match its structured
// binding. Only presence is required: a field that holds null passes.
constexpr std::array<const char*, 7> REQUIRED_PLAYER_FIELDS = {
    "seatNumber", "snapshotPlayerId", "displayName", "isAlive", "fouls", "isSpeaking", "isNominated"};
constexpr std::array<const char*, 4> ROLE_KEYS = {"civilian", "mafia", "don", "sheriff"};
constexpr std::array<const char*, 4> EXIT_REASONS = {"killed", "vote", "removed", "unknown"};
constexpr std::size_t MAX_NOMINATORS = 10;
constexpr std::size_t MAX_NOMINATOR_LENGTH = 80;
constexpr std::size_t MAX_TITLE_LENGTH = 120;
constexpr std::string_view COVER_PREFIX = "/assets/broadcast-covers/";
// A named json object, so that both branches of the conditional expressions in player_record have
// the same type.
const json NULL_JSON = nullptr;

bool is_hex_digit(char c, bool lower_only) {
    if (c >= '0' && c <= '9') return true;
    if (c >= 'a' && c <= 'f') return true;
    return !lower_only && c >= 'A' && c <= 'F';
}

// Six hex digits of either case after "#": "#80edc3" passes, the short form "#fff" fails on its
// length.
bool is_colour(const json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!is_hex_digit(text[i], false)) return false;
    return true;
}

bool is_one_of(std::string_view text, const auto& choices) {
    for (const char* choice : choices)
        if (text == choice) return true;
    return false;
}

// The type test must come first, because get_ref throws on a value that is not a string. The
// explicit string_view selects the text overload; a plain std::string would convert to json
// equally well.
bool is_one_of(const json& value, const auto& choices) {
    return value.is_string() && is_one_of(std::string_view(value.get_ref<const std::string&>()), choices);
}

// A null pointer means the key is missing, which callers tell apart from a key that holds null.
// The pointer refers into the object and lasts only as long as that member does.
const json* find(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The fallback covers a missing key only; a "phase" present as null stays null.
json value_or(const json& object, const char* key, json fallback) {
    if (const json* value = find(object, key)) return *value;
    return fallback;
}

// "/assets/broadcast-covers/" + 36 of [0-9a-f-] + "/" + 64 of [0-9a-f] + ".jpg", nothing else.
bool is_cover_path(std::string_view path) {
    constexpr std::size_t group = 36, digest = 64;
    // The exact length, 25 + 36 + 1 + 64 + 4 = 130, is settled first, so every index and
    // remove_prefix below stays within the text.
    if (path.size() != COVER_PREFIX.size() + group + 1 + digest + 4 || !path.starts_with(COVER_PREFIX)) return false;
    path.remove_prefix(COVER_PREFIX.size());
    for (std::size_t i = 0; i < group; ++i)
        if (!is_hex_digit(path[i], true) && path[i] != '-') return false;
    if (path[group] != '/') return false;
    path.remove_prefix(group + 1);
    for (std::size_t i = 0; i < digest; ++i)
        if (!is_hex_digit(path[i], true)) return false;
    return path.substr(digest) == ".jpg";
}

// The backend origin, split once for every URL of one projection.
class Origin {
public:
    // The added "/" gives the base a root path to resolve relative references against. Emptiness
    // is noted separately, since an empty origin would otherwise look like the valid reference
    // "/".
    explicit Origin(std::string_view text) : empty_(text.empty()), base_(split_url(std::string(text) + "/")) {
        const bool has_host = base_.scheme && base_.authority && !base_.authority->empty();
        const std::string host = has_host ? ascii_lower(split_authority(*base_.authority).host) : std::string();
        covers_trusted_ = has_host && (*base_.scheme == "https" ||
                                       (*base_.scheme == "http" && (host == "127.0.0.1" || host == "localhost")));
    }

    // Made absolute against the origin; kept if https, or http on the origin's own network location.
    json avatar_url(const json& value) const {
        // An empty reference would resolve to the origin itself, which is no picture. Without an
        // origin even an absolute https address gives null.
        if (!value.is_string() || value.get_ref<const std::string&>().empty() || empty_) return nullptr;
        const UrlParts target = resolve_url(base_, value.get_ref<const std::string&>());
        if (target.scheme == "https" ||
            (target.scheme == "http" && target.authority && target.authority == base_.authority))
            return target.text();
        return nullptr;
    }

    // The setting has to be a bare path of the fixed cover form, so plain joining is enough and no
    // resolving takes place. covers_trusted_ also guarantees that the scheme and authority
    // dereferenced here exist.
    std::optional<std::string> cover_url(const json& setting) const {
        if (!covers_trusted_ || !setting.is_string() || !is_cover_path(setting.get_ref<const std::string&>()))
            return std::nullopt;
        return *base_.scheme + "://" + *base_.authority + setting.get<std::string>();
    }

private:
    bool empty_;
    UrlParts base_;
    bool covers_trusted_ = false;
};

// A fresh object filled in order; skips the duplicate-key search of operator[].
class Members {
public:
    // `count` is the number of members the caller may add; going past it works but copies those
    // already there. Each key must be added once, because add does not look for an earlier one.
    explicit Members(std::size_t count) { members().reserve(count); }
    void add(const char* key, json value) { members().emplace_back(key, std::move(value)); }
    // Callable on an rvalue only, which marks at the call that the builder is emptied and finished
    // with.
    json done() && { return std::move(object_); }

private:
    json::object_t& members() { return object_.get_ref<json::object_t&>(); }
    json object_ = json::object();
};

// Numbers and booleans become their JSON text, so 7 gives "7"; null, lists and objects give an
// empty title.
std::string title_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (is_number(value) || value.is_boolean()) return write_json(value, JsonStyle::canonical());
    return {};
}

json nominators(const json& value) {
    json names = json::array();
    if (!value.is_array()) return names;
    std::size_t seen = 0;
    for (const json& name : value) {
        // Counts entries looked at, not names kept: ten numbers followed by a name give an empty
        // list.
        if (seen++ == MAX_NOMINATORS) break;
        if (name.is_string())
            names.push_back(truncate_codepoints(name.get_ref<const std::string&>(), MAX_NOMINATOR_LENGTH));
    }
    return names;
}

// Copies the required values unchecked beyond their presence and filters the optional ones. A
// single bad entry throws, which fails the whole projection.
json player_record(const json& entry, bool roles_visible, const Origin& origin) {
    if (!entry.is_object()) throw ValueError("overlay_player_not_object");
    std::array<const json*, REQUIRED_PLAYER_FIELDS.size()> required{};
    for (std::size_t i = 0; i < required.size(); ++i)
        if (!(required[i] = find(entry, REQUIRED_PLAYER_FIELDS[i])))
            throw ValueError(std::string("overlay_player_missing_") + REQUIRED_PLAYER_FIELDS[i]);
    const auto& [seat_number, player_id, display_name, alive, fouls, speaking, nominated] = required;
    const json& seat = member(entry, "nominatedSeat");
    const json& reason = member(entry, "exitReason");
    const auto seat_number_of = integer_of(seat);
    // Seats 1 to 10 are kept as the JSON value received; 0, 11 or a text gives null.
    const bool seat_valid = is_integer(seat) && seat_number_of && *seat_number_of >= 1 && *seat_number_of <= 10;
    // Only a boolean false counts as dead. With isAlive null or 0 the exit reason is withheld.
    const bool dead = alive->is_boolean() && !alive->get<bool>();

    Members player(12);
    player.add("seatNumber", *seat_number);
    player.add("snapshotPlayerId", *player_id);
    player.add("displayName", *display_name);
    player.add("avatarUrl", origin.avatar_url(member(entry, "avatarUrl")));
    // The role is withheld here, in the data itself, so hiding it does not depend on the page
    // reading rolesVisible.
    player.add("role", roles_visible ? member(entry, "role") : NULL_JSON);
    player.add("isAlive", *alive);
    player.add("fouls", *fouls);
    player.add("isSpeaking", *speaking);
    player.add("isNominated", *nominated);
    player.add("nominatedBy", nominators(member(entry, "nominatedBy")));
    player.add("nominatedSeat", seat_valid ? seat : NULL_JSON);
    player.add("exitReason", dead && is_one_of(reason, EXIT_REASONS) ? reason : NULL_JSON);
    return std::move(player).done();
}

// A copy of `state` whose players keep no live marks; `keep_roles` and `keep_seat` say what survives.
// Room for the members callers add is made first: growing an object copies its members (keys are
// const, so they cannot move), and that would copy every player once more.
json without_live_marks(const json& state, bool keep_roles, bool keep_seat) {
    json copy = json::object();
    // The three spare places cover the most a caller adds: stale, connectionLost and rolesVisible.
    copy.get_ref<json::object_t&>().reserve(state.size() + 3);
    for (const auto& [key, value] : state.items()) copy.get_ref<json::object_t&>().emplace_back(key, value);
    const auto players = copy.find("players");
    if (players == copy.end() || !players->is_array()) return copy;
    for (json& player : *players) {
        // Entries that are not objects stay as they are, since indexing them by key would throw.
        // In an object, the assignments below also create marks that were missing.
        if (!player.is_object()) continue;
        if (!keep_roles) player["role"] = nullptr;
        player["isSpeaking"] = false;
        player["isNominated"] = false;
        player["nominatedBy"] = json::array();
        if (!keep_seat) player["nominatedSeat"] = nullptr;
    }
    return copy;
}

void require_object(const json& state) {
    if (!state.is_object()) throw ValueError("overlay_state_not_object");
}

// Settings of the wrong kind fall back one by one, so a bad accent does not cost the club its
// title or colours.
json design_record(const json& settings, const Origin& origin) {
    if (!settings.is_object()) throw ValueError("overlay_design_not_object");
    const json& accent = member(settings, "accent");
    const json& background = member(settings, "cardBackground");
    const json& colours = member(settings, "roleColors");
    const json& icons = member(settings, "showRoleIcons");
    Members design(7);
    design.add("accent", is_colour(accent) ? accent : json(DEFAULT_ACCENT));
    design.add("cardBackground", is_colour(background) ? background : json(DEFAULT_CARD_BACKGROUND));
    design.add("title", truncate_codepoints(title_text(member(settings, "title")), MAX_TITLE_LENGTH));
    if (colours.is_object()) {
        json kept = json::object();
        // Filtered key by key: with "mafia" as "#ff0000" and an unknown key beside it, only
        // "mafia" stays. If nothing is left, roleColors is omitted instead of sent empty.
        for (const auto& [key, value] : colours.items())
            if (is_one_of(std::string_view(key), ROLE_KEYS) && is_colour(value)) kept[key] = value;
        if (!kept.empty()) design.add("roleColors", std::move(kept));
    }
    design.add("showRoleIcons", icons.is_boolean() ? icons.get<bool>() : true);
    // An unusable cover leaves its key out, unlike avatarUrl, which is present as null.
    for (const char* key : {"standbyImageUrl", "nightImageUrl"})
        if (auto url = origin.cover_url(member(settings, key))) design.add(key, std::move(*url));
    return std::move(design).done();
}

}  // namespace

json overlay_design(const json& settings, std::string_view origin) {
    return design_record(settings, Origin(origin));
}

json overlay_state(const json& record, std::string_view origin) {
    if (!record.is_object()) throw ValueError("overlay_record_not_object");
    const json* players = find(record, "players");
    if (players && !players->is_array()) throw ValueError("overlay_players_not_list");
    const json* settings = find(record, "design");
    if (settings && !settings->is_object()) throw ValueError("overlay_design_not_object");
    const bool roles_visible = is_true(member(record, "rolesVisible"));

    const Origin base(origin);
    json out_players = json::array();
    if (players) {
        out_players.get_ref<json::array_t&>().reserve(players->size());
        for (const json& entry : *players) out_players.push_back(player_record(entry, roles_visible, base));
    }
    Members state(7);
    // A missing design is treated as an empty one, so the page still receives the default colours.
    state.add("design", design_record(settings ? *settings : json::object(), base));
    state.add("logoUrl", nullptr);
    state.add("nightMode", member(record, "nightMode"));
    state.add("players", std::move(out_players));
    state.add("rolesVisible", roles_visible);
    state.add("phase", value_or(record, "phase", "unknown"));
    state.add("presentationRevision", value_or(record, "presentationRevision", 0));
    return std::move(state).done();
}

json redact_stale(const json& state) {
    const json* stale = state.is_object() ? find(state, "stale") : nullptr;
    // A state without a stale field counts as stale and is redacted; only a present, falsy one
    // returns it unchanged. A non-object also gets past this line and fails in the next check.
    if (stale && !truthy(*stale)) return state;
    require_object(state);
    const bool roles_visible = is_true(member(state, "rolesVisible"));
    // Roles survive only if the state itself declares them visible, and the flag written below
    // repeats that decision so the two agree. The nominated seat is cleared here, unlike in the
    // two functions that build lost and revoked states.
    json copy = without_live_marks(state, roles_visible, false);
    copy["rolesVisible"] = roles_visible;
    copy["connectionLost"] = true;
    return copy;
}

bool has_roster(const json& state) {
    const json& players = member(state, "players");
    return truthy(member(state, "gameId")) && players.is_array() && !players.empty();
}

// True for a contact_lost_state made from a state with visible roles, and false for any
// revoked_state, which sets both flags to false.
bool retained_roles(const json& state) {
    return is_true(member(state, "connectionLost")) && is_true(member(state, "rolesVisible"));
}

json contact_lost_state(const json& last) {
    require_object(last);
    // rolesVisible is left as it was, so it still describes the roles that are kept.
    json state = without_live_marks(last, true, true);
    state["stale"] = true;
    state["connectionLost"] = true;
    return state;
}

json revoked_state(const json& last) {
    require_object(last);
    // Roles are removed and rolesVisible is lowered together. connectionLost is false because the
    // backend did answer, which tells this state from a lost contact.
    json state = without_live_marks(last, false, true);
    state["stale"] = true;
    state["connectionLost"] = false;
    state["rolesVisible"] = false;
    return state;
}

}  // namespace lumarest
