#include "designs/renderer_store.h"

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <QUuid>

#include "core/errors.h"
#include "core/files.h"
#include "core/json_values.h"
#include "core/regular_file.h"
#include "core/sha256.h"

namespace lumarest {

namespace {

constexpr std::size_t MAX_SELECTION = 65536;
constexpr long long HOLD_ALL = 1000000000;

std::string generic_utf8(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// At most `limit` bytes of a file; none when it is longer or anything but a regular file. Fails with
// std::filesystem::filesystem_error when it is missing.
std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit) {
    std::optional<RegularFile> file = RegularFile::open(path);
    if (!file || file->size() > limit) return std::nullopt;
    // One byte more than the size found at opening tells a file that grew while read: the store's
    // files are only ever replaced whole, so that is damage too.
    std::string bytes(static_cast<std::size_t>(file->size()) + 1, '\0');
    std::size_t total = 0;
    while (total < bytes.size()) {
        const std::size_t n = file->read(bytes.data() + total, bytes.size() - total);
        if (n == 0) break;
        total += n;
    }
    if (total > file->size()) return std::nullopt;
    bytes.resize(total);
    return bytes;
}

// The SHA-256 of a file of `size` bytes, read in pieces; none when the file holds another length or
// is anything but a regular file.
std::optional<std::string> sha_of_file(const fs::path& path, std::uintmax_t size) {
    std::optional<RegularFile> file = RegularFile::open(path);
    if (!file || file->size() != size) return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(1 << 18);
    std::uintmax_t total = 0;
    while (total <= size) {
        const std::size_t n = file->read(buffer.data(), buffer.size());
        if (n == 0) break;
        hash.update(std::string_view(buffer.data(), n));
        total += n;
    }
    if (total != size) return std::nullopt;
    return to_hex(hash.finish());
}

void make_private_directory(const fs::path& path) {
    if (!fs::create_directory(path))
        throw fs::filesystem_error("cannot create folder", path, std::make_error_code(std::errc::file_exists));
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// Removes the entries of `folder` whose names start with `prefix`; what cannot be removed stays.
void remove_leftovers(const fs::path& folder, std::string_view prefix) {
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (!path_to_utf8(it->path().filename()).starts_with(prefix)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);  // a symbolic link goes, never what it points to
    }
}

const json BUILTIN_RECORD = {{"builtin", true}};

}  // namespace

RendererStore::RendererStore(const fs::path& storage_root, const fs::path& builtin_folder, StoreProbe probe)
    : folder_(storage_root / "renderer-updates"),
      releases_(folder_ / "releases"),
      selection_path_(folder_ / "selection.json"),
      probe_(std::move(probe)) {
    fs::create_directories(releases_);
    // The single-instance lock keeps any other run away, so a staging folder or selection being
    // written now is what an interrupted run left behind; it would count against the budget for ever.
    remove_leftovers(releases_, ".stage-");
    remove_leftovers(folder_, ".selection-");
    json digests = json::object();
    for (const std::string_view name : CORE)
        digests[std::string(name)] = sha(read_file(builtin_folder / path_from_utf8(name)));
    builtin_ = Release{builtin_folder, sha(canonical(digests)), "Встроенное", 0, std::nullopt};
}

void RendererStore::probe(StoreStep step) const {
    if (probe_) probe_(step);
}

Release RendererStore::cached(const ManifestInput& input) const {
    const json valid = manifest(input);
    const std::string digest = sha(canonical(valid));
    const fs::path folder = releases_ / digest;

    if (fs::is_symlink(folder) || fs::is_symlink(folder / "assets")) throw ValueError("Неверный каталог оформления");

    const std::optional<std::string> text = read_bounded(folder / "release.json", MAX_MANIFEST);
    // Equal values validate alike, and `manifest` refuses what is too deep to compare safely.
    bool same = false;
    if (text) {
        try {
            same = canonical(manifest(*text)) == canonical(valid);
        } catch (const ValueError&) {
        }
    }
    if (!same) throw ValueError("Описание кэша оформления повреждено");

    // Every entry that is not a folder counts, so that any stray file, link or pipe disqualifies.
    std::set<std::string> found;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        if (it->symlink_status().type() != fs::file_type::directory)
            found.insert(generic_utf8(it->path().lexically_relative(folder)));
    std::set<std::string> expected = {"release.json"};
    const json& files = valid["files"];
    for (auto it = files.begin(); it != files.end(); ++it) expected.insert(it.key());
    if (found != expected) throw ValueError("Состав кэша оформления изменён");

    // In manifest order: the first failure decides.
    std::uintmax_t total = 0;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const fs::path file = folder / path_from_utf8(it.key());
        const fs::file_status status = fs::symlink_status(file);
        if (fs::is_symlink(status)) throw ValueError("Неверный файл оформления");
        if (!fs::is_regular_file(status)) throw ValueError("Кэш оформления повреждён");
        const std::uintmax_t size = fs::file_size(file);
        total += size;
        if (total > MAX_EXPANDED) throw ValueError("Кэш оформления повреждён");
        if (sha_of_file(file, size) != it->get_ref<const std::string&>()) throw ValueError("Кэш оформления повреждён");
    }

    return Release{folder, digest, valid["revision"].get<std::string>(), valid["serial"].get<long long>(), valid};
}

json RendererStore::read_selection() const {
    try {
        const std::optional<std::string> text = read_bounded(selection_path_, MAX_SELECTION);
        if (!text) return json::object();
        json value = parse_json(*text);
        if (!value.is_object()) return json::object();
        return value;  // moved, never copied: a copy recurses once per level
    } catch (const std::exception&) {
        return json::object();
    }
}

Release RendererStore::release_of(const json& record) const {
    // A shallow comparison: a record may be nested arbitrarily deep.
    if (record.is_null() || record == BUILTIN_RECORD) return builtin_;
    return cached(record);
}

json RendererStore::record_of(const Release& release) const {
    return release.metadata ? *release.metadata : BUILTIN_RECORD;
}

RendererStore::Resolved RendererStore::resolve(bool with_previous) const {
    const json selection = read_selection();
    // A record that fails in any way (damage, a file-system error, a wrong shape) is passed over.
    auto verified = [&](const char* key) -> std::optional<Release> {
        const auto it = selection.find(key);
        if (it == selection.end()) return std::nullopt;
        try {
            return release_of(*it);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const std::optional<Release> active = verified("active");
    if (active && !with_previous) return {*active, std::nullopt};
    std::optional<Release> before = verified("previous");
    Release now = active ? *active : before ? *before : builtin_;
    if (before && before->digest == now.digest) before.reset();
    return {std::move(now), std::move(before)};
}

Release RendererStore::current() const {
    std::scoped_lock guard(lock_);
    return resolve(false).current;
}

std::optional<Release> RendererStore::previous() const {
    std::scoped_lock guard(lock_);
    return resolve(true).previous;
}

long long RendererStore::held_serial() const {
    const json selection = read_selection();
    const auto it = selection.find("holdSerial");
    if (it == selection.end()) return 0;
    if (!is_integer(*it)) return HOLD_ALL;
    return integer_of(*it).value_or(std::numeric_limits<long long>::max());
}

bool RendererStore::automatic_allowed(const Release& release) const {
    return release.serial > held_serial();
}

Release RendererStore::install(const ManifestInput& input, std::string_view archive) {
    const json valid = manifest(input);
    const PackageFiles files = unpack(valid, archive);
    const std::string digest = sha(canonical(valid));

    std::scoped_lock guard(lock_);
    try {
        return cached(valid);
    } catch (const Error&) {
    } catch (const fs::filesystem_error&) {
    }

    std::uintmax_t used = 0;
    for (auto it = fs::recursive_directory_iterator(folder_); it != fs::recursive_directory_iterator(); ++it)
        if (it->symlink_status().type() == fs::file_type::regular) used += it->file_size();
    for (const auto& [name, content] : files) used += content.size();
    if (used > 4 * MAX_EXPANDED) throw ValueError("Кэш оформления заполнен; рабочая версия сохранена");

    const fs::path stage = releases_ / (".stage-" + random_hex(16));
    make_private_directory(stage);
    struct Cleanup {
        const fs::path& path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{stage};

    // The staging folder is new and private: each file is made there under its own name.
    const auto stage_file = [](const fs::path& target, std::string_view content) {
        if (!create_new_file(target, content))
            throw fs::filesystem_error("file staged twice", target, std::make_error_code(std::errc::file_exists));
    };
    for (const auto& [name, content] : files) {
        const fs::path target = stage / path_from_utf8(name);
        if (!fs::exists(target.parent_path())) make_private_directory(target.parent_path());
        stage_file(target, content);
        probe(StoreStep::file_staged);
    }
    stage_file(stage / "release.json", canonical(valid));
    probe(StoreStep::staged);

    const fs::path place = releases_ / digest;
    if (fs::symlink_status(place).type() != fs::file_type::not_found) {
        const std::string tag = QUuid::createUuid().toString(QUuid::Id128).left(8).toStdString();
        fs::rename(place, releases_ / (".invalid-" + digest + "-" + tag));
        probe(StoreStep::moved_aside);
    }
    fs::rename(stage, place);
    probe(StoreStep::placed);

    Release installed = cached(valid);
    collect(installed);
    return installed;
}

void RendererStore::activate(const Release& release, bool rollback) {
    std::scoped_lock guard(lock_);
    const Release chosen = release.metadata ? cached(*release.metadata) : builtin_;
    const Release now = current();
    if (now.digest == chosen.digest) return;

    long long hold = 0;
    if (rollback) {
        const json selection = read_selection();
        const auto it = selection.find("holdSerial");
        const long long old = it != selection.end() && is_integer(*it)
                                  ? integer_of(*it).value_or(std::numeric_limits<long long>::max())
                                  : 0;
        hold = std::max(now.serial, old);
    }
    const json next = {{"active", record_of(chosen)}, {"holdSerial", hold}, {"previous", record_of(now)}};
    probe(StoreStep::selection_built);

    replace_file(selection_path_, canonical(next), ".selection-");
    probe(StoreStep::selection_replaced);
    collect();
}

void RendererStore::collect(const std::optional<Release>& keep) {
    std::scoped_lock guard(lock_);
    const Resolved now = resolve(true);
    std::set<std::string> kept = {now.current.digest, builtin_.digest};
    if (now.previous) kept.insert(now.previous->digest);
    if (keep) kept.insert(keep->digest);

    std::vector<fs::path> candidates;
    std::error_code error;
    for (auto it = fs::directory_iterator(releases_, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        std::error_code ignored;
        if (is_digest(name) && !kept.contains(name) && !it->is_symlink(ignored) && !ignored)
            candidates.push_back(it->path());
    }
    // Only a folder that verifies as the release its name says is deleted; any failure keeps it.
    for (const fs::path& folder : candidates) {
        try {
            const std::optional<std::string> text = read_bounded(folder / "release.json", MAX_MANIFEST);
            if (text && cached(*text).digest == path_to_utf8(folder.filename())) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } catch (const std::exception&) {
        }
    }
}

}  // namespace lumarest
