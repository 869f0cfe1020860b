// URL references from the backend through the URL splitter and resolver and the overlay's avatar
// and cover rules. The first byte picks the backend origin; the rest is the reference's text.

#include <array>
#include <cstdint>
#include <regex>
#include <string>

#include "core/errors.h"
#include "core/url_reference.h"
#include "fuzz_check.h"
#include "game/overlay_state.h"

namespace {

using namespace lumarest;

constexpr std::array<const char*, 7> ORIGINS = {"https://api.club.example",
                                                "https://API.Club.example:443/v1",
                                                "http://127.0.0.1:8000",
                                                "http://localhost",
                                                "http://User@Club.example:80",
                                                "",
                                                "file:"};

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool covers_trusted(const UrlParts& origin) {
    if (!origin.authority || origin.authority->empty()) return false;
    const std::string host = lower_ascii(origin.authority->substr(0, origin.authority->rfind(':')));
    return origin.scheme == "https" || (origin.scheme == "http" && (host == "127.0.0.1" || host == "localhost"));
}

json one_player(const std::string& avatar) {
    return {{"seatNumber", 1}, {"snapshotPlayerId", "p1"}, {"displayName", "Игрок"}, {"isAlive", true},
            {"fouls", 0},      {"isSpeaking", false},      {"isNominated", false},   {"avatarUrl", avatar}};
}

void check_split(const std::string& text) {
    const UrlParts parts = split_url(text);
    // Nothing is lost or added: only the scheme is lower-cased.
    std::string expected = text;
    if (parts.scheme) expected = lower_ascii(text.substr(0, parts.scheme->size())) + text.substr(parts.scheme->size());
    FUZZ_CHECK(parts.text() == expected);
    FUZZ_CHECK(!parts.authority || parts.authority->find('/') == std::string::npos);
    FUZZ_CHECK(parts.path.find_first_of("?#") == std::string::npos);
}

void check_resolved(const UrlParts& base, const std::string& reference) {
    const UrlParts target = resolve_url(base, reference);
    FUZZ_CHECK(target.scheme.has_value() == (base.scheme || split_url(reference).scheme));
    for (const char* dots : {"/./", "/../"}) FUZZ_CHECK(("/" + target.path + "/").find(dots) == std::string::npos);
    // A resolved URL resolves to itself, unless its text reads differently: a path starting
    // with "//" without an authority (RFC 3986 leaves that ambiguous).
    if (target.scheme && (target.authority || !target.path.starts_with("//")))
        FUZZ_CHECK(resolve_url(base, target.text()).text() == target.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string origin = ORIGINS[data[0] % ORIGINS.size()];
    const std::string reference(reinterpret_cast<const char*>(data) + 1, size - 1);
    const UrlParts base = split_url(origin + "/");
    check_split(reference);
    check_resolved(base, reference);

    const json record = {{"players", json::array({one_player(reference)})},
                         {"design", {{"standbyImageUrl", reference}, {"nightImageUrl", reference}}}};
    json state;
    try {
        state = overlay_state(record, origin);
    } catch (const ValueError&) {
        FUZZ_CHECK(false);  // every field of the record is well-formed
    }
    // An avatar is https, or http on the origin's own network location as written, or absent.
    const json& avatar = state["players"][0]["avatarUrl"];
    if (!avatar.is_null()) {
        FUZZ_CHECK(!origin.empty() && !reference.empty());
        const UrlParts kept = split_url(avatar.get<std::string>());
        FUZZ_CHECK(kept.scheme == "https" || (kept.scheme == "http" && kept.authority == base.authority));
        FUZZ_CHECK(avatar == resolve_url(base, reference).text());
    }
    // A cover is the fixed path pattern on a trusted origin's scheme and network location.
    static const std::regex cover_path("/assets/broadcast-covers/[0-9a-f-]{36}/[0-9a-f]{64}\\.jpg");
    const bool cover = covers_trusted(base) && std::regex_match(reference, cover_path);
    for (const char* key : {"standbyImageUrl", "nightImageUrl"}) {
        FUZZ_CHECK(state["design"].contains(key) == cover);
        if (cover) FUZZ_CHECK(state["design"][key] == *base.scheme + "://" + *base.authority + reference);
    }
    return 0;
}
