/*
 * Turns a design manifest, given as raw bytes or as a parsed JSON value, into a checked JSON
 * object. Raw bytes pass a size limit, have their encoding detected, are converted to UTF-8 where
 * needed and are then parsed; a parsed value skips those steps. From there both take the same path
 * through a nesting limit and the field rules, and the first broken rule ends the work with
 * ValueError. The rules look at the manifest alone: whether an archive really has the promised
 * size and digests is for `unpack` to find out.
 */
#include "designs/design_package.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/sha256.h"
#include "core/utf8.h"

namespace lumarest {

std::string sha(std::string_view bytes) {
    return sha256_hex(bytes);
}

std::string canonical(const json& value) {
    return canonical_json(value);
}

namespace {

// UTF-16 and UTF-32 manifests, told apart as JSON readers do: by a byte-order mark or by the
// zero bytes that the first characters of a JSON text (always ASCII) leave.
enum class Encoding { utf8, utf8_bom, utf16le, utf16be, utf32le, utf32be };

// `skip` receives the length of the byte-order mark. It is set before each group of tests, so
// every return leaves the right value in it.
Encoding detect_encoding(std::string_view b, std::size_t& skip) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    auto starts = [&](std::string_view mark) { return b.starts_with(mark); };
    using namespace std::string_view_literals;
    // The four-byte marks must be tried first: FF FE 00 00 also begins with the UTF-16 mark FF FE.
    skip = 4;
    if (starts("\xFF\xFE\x00\x00"sv)) return Encoding::utf32le;
    if (starts("\x00\x00\xFE\xFF"sv)) return Encoding::utf32be;
    skip = 2;
    if (starts("\xFF\xFE"sv)) return Encoding::utf16le;
    if (starts("\xFE\xFF"sv)) return Encoding::utf16be;
    skip = 3;
    if (starts("\xEF\xBB\xBF"sv)) return Encoding::utf8_bom;
    skip = 0;
    // Without a mark the zero bytes decide. The text {" begins 7B 00 22 00 in UTF-16 little-endian
    // and 7B 00 00 00 in UTF-32 little-endian, so bytes 2 and 3 tell the two apart.
    if (b.size() >= 4) {
        if (at(0) == 0) return at(1) != 0 ? Encoding::utf16be : Encoding::utf32be;
        if (at(1) == 0) return at(2) != 0 || at(3) != 0 ? Encoding::utf16le : Encoding::utf32le;
    } else if (b.size() == 2) {
        // Two bytes hold one UTF-16 character at most, such as the digit 31 00.
        if (at(0) == 0) return Encoding::utf16be;
        if (at(1) == 0) return Encoding::utf16le;
    }
    return Encoding::utf8;
}

std::string utf8_from_wide(std::string_view b, std::size_t unit, bool little) {
    auto read = [&](std::size_t pos) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < unit; ++i) {
            // The most significant byte is taken first, so the little-endian pair 3D D8 gives
            // 0xD83D.
            const auto byte = static_cast<unsigned char>(b[pos + (little ? unit - 1 - i : i)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    const char* name = unit == 2 ? "UTF-16" : "UTF-32";
    // With whole units only, `read` cannot run past the end of the text.
    if (b.size() % unit != 0) throw ValueError(std::string("manifest: truncated ") + name + " text");
    std::string out;
    out.reserve(b.size());
    for (std::size_t pos = 0; pos < b.size(); pos += unit) {
        std::uint32_t cp = read(pos);
        if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && pos + 2 < b.size()) {
            const std::uint32_t low = read(pos + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of `pos` passes over the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                pos += 2;
            }
        }
        // A surrogate still here had no partner. The reported position counts from after the
        // byte-order mark, which the caller has cut off.
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            throw ValueError(std::string("manifest: invalid ") + name + " text at byte " + std::to_string(pos));
        append_utf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

// The JSON writer and nlohmann's comparisons recurse once per level; a manifest nested deeper
// than any real one is refused before anything recurses, as the JSON reader of a language with a
// recursion limit would.
constexpr std::size_t MAX_DEPTH = 256;

// Walks the tree with its own stack instead of recursion. The top value has depth 1 and only
// arrays and objects count: with a limit of 2, [[1]] passes and [[[]]] does not.
bool deeper_than(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth > limit) return true;
        for (const json& child : *node) pending.emplace_back(&child, depth + 1);
    }
    return false;
}

json parse_manifest_text(std::string_view raw) {
    std::size_t skip = 0;
    const Encoding encoding = detect_encoding(raw, skip);
    std::string converted;
    std::string_view text = raw.substr(skip);
    switch (encoding) {
        case Encoding::utf8:
        case Encoding::utf8_bom:
            break;
        case Encoding::utf16le:
            converted = utf8_from_wide(text, 2, true);
            break;
        case Encoding::utf16be:
            converted = utf8_from_wide(text, 2, false);
            break;
        case Encoding::utf32le:
            converted = utf8_from_wide(text, 4, true);
            break;
        case Encoding::utf32be:
            converted = utf8_from_wide(text, 4, false);
            break;
    }
    // `text` now points into `converted`, which therefore has to live until the parsing is over.
    if (encoding != Encoding::utf8 && encoding != Encoding::utf8_bom) text = converted;
    try {
        return parse_json(text);
    } catch (const JsonSyntaxError& error) {
        throw ValueError(error.detail);
    }
}

bool integer_in(const json& object, const char* key, long long low, long long high) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (!is_integer(*it)) return false;
    // An integer without a long long value counts as the largest one, and so fails unless `high`
    // is that maximum.
    const long long v = integer_of(*it).value_or(std::numeric_limits<long long>::max());
    return v >= low && v <= high;
}

// Null means either a missing member or one of another type. The pointer refers into `object` and
// is good only as long as that is unchanged.
const json* string_member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

json manifest(const ManifestInput& input) {
    json parsed;
    if (!input.value()) {
        if (input.bytes().size() > MAX_MANIFEST) throw ValueError("Оформление: описание слишком большое");
        parsed = parse_manifest_text(input.bytes());
    }
    const json& value = input.value() ? *input.value() : parsed;
    if (deeper_than(value, MAX_DEPTH))
        throw ValueError("manifest: nested deeper than " + std::to_string(MAX_DEPTH) + " levels");

    if (!value.is_object() || !integer_in(value, "schemaVersion", 1, 1) ||
        !integer_in(value, "contractVersion", CONTRACT, CONTRACT))
        throw ValueError("Оформление несовместимо с этой версией программы");

    std::string revision;
    // A missing revision stays empty and is left to is_revision below; one that is not a string is
    // refused here.
    if (value.contains("revision")) {
        const json* text = string_member(value, "revision");
        if (!text) throw ValueError("Неверная версия оформления");
        revision = text->get<std::string>();
    }
    if (!integer_in(value, "serial", 1, 1000000000) || !is_revision(revision))
        throw ValueError("Неверная версия оформления");

    const auto bundle = value.find("bundle");
    const auto files = value.find("files");
    // The order matters: each iterator is compared with end() before it is followed.
    if (bundle == value.end() || !bundle->is_object() || files == value.end() || !files->is_object() ||
        files->size() < 4 || files->size() > 32 ||
        !std::all_of(CORE.begin(), CORE.end(), [&](std::string_view name) { return files->contains(name); }))
        throw ValueError("Неверный состав оформления");

    const json* url = string_member(*bundle, "url");
    // The address has to be exactly the one derived from the revision, so a manifest cannot point
    // to another path or host.
    if (!url || url->get_ref<const std::string&>() != "/broadcast/design/" + revision + ".zip")
        throw ValueError("Неверный адрес оформления");

    const json* archive_digest = string_member(*bundle, "sha256");
    if (!integer_in(*bundle, "bytes", 1, static_cast<long long>(MAX_ZIP)) || !archive_digest ||
        !is_digest(archive_digest->get_ref<const std::string&>()))
        throw ValueError("Неверная контрольная сумма оформления");

    for (auto it = files->begin(); it != files->end(); ++it) {
        if ((!is_core_name(it.key()) && !is_asset_name(it.key())) || !it->is_string() ||
            !is_digest(it->get_ref<const std::string&>()))
            throw ValueError("Оформление содержит недопустимый файл");
    }

    // Members that no rule mentions, such as "sourceCommit", are kept.
    return parse_json(canonical(value));
}

}  // namespace lumarest
