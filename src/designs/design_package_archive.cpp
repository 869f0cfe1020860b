// Archive verification (`unpack`) and the package builder (`bundle`), on libzip.

#include <algorithm>
#include <memory>
#include <set>

#include <zip.h>

#include "core/errors.h"
#include "core/files.h"
#include "core/utf8.h"
#include "designs/design_package.h"

namespace lumarest {

namespace {

[[noreturn]] void fail_reader(const std::string& what) {
    throw ValueError("zip: " + what);
}

// The message is copied first, because its text belongs to the error that zip_error_fini clears.
[[noreturn]] void fail_reader(zip_error_t* error) {
    const std::string what = zip_error_strerror(error);
    zip_error_fini(error);
    fail_reader(what);
}

// zip_discard drops an archive without writing anything, which suits both the read-only archives
// and a half-built one in write_archive.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The bytes are not copied, so they must outlive the returned archive. `flags` adds the caller's
// checks to read-only access.
Archive open_archive(std::string_view bytes, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) fail_reader(&error);
    zip_t* archive = zip_open_from_source(source, flags | ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when the opening succeeds; after a failure it is still
        // ours to free.
        zip_source_free(source);
        fail_reader(&error);
    }
    zip_error_fini(&error);
    return Archive(archive);
}

// Names come in index order, and `unpack` relies on that: names[i] is the entry with index i. They
// are the raw stored bytes, without any conversion of the character set.
std::vector<std::string> entry_names(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) fail_reader(zip_strerror(archive));
        names.emplace_back(name);
    }
    return names;
}

zip_stat_t entry_stat(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) fail_reader(zip_strerror(archive));
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // libzip marks in `valid` which fields it has filled in; the callers use these three without
    // looking again.
    if ((stat.valid & needed) != needed) fail_reader("incomplete directory entry");
    return stat;
}

// Unix file types in the upper 16 bits of the external attributes; the MS-DOS folder bit below.
constexpr zip_uint32_t UNIX_TYPE_MASK = 0170000, UNIX_LINK = 0120000, UNIX_FOLDER = 0040000, DOS_FOLDER = 0x10;

// Refuses folders, symbolic links and encrypted entries, whichever system the entry says it comes
// from.
bool is_plain_file_entry(zip_t* archive, zip_uint64_t index, const std::string& name, const zip_stat_t& stat) {
    if (name.ends_with('/') || stat.encryption_method != ZIP_EM_NONE) return false;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        fail_reader(zip_strerror(archive));
    // A link with mode 0120777 gives the type 0120000 and is refused. A type of 0, as in the
    // entries write_archive makes, passes as a plain file.
    const zip_uint32_t type = (attributes >> 16) & UNIX_TYPE_MASK;
    return type != UNIX_LINK && type != UNIX_FOLDER && (attributes & DOS_FOLDER) == 0;
}

// Reads one entry whole: never more than its declared size, and to its end, so that the reader
// checks the CRC-32 and the length.
std::string read_entry(zip_t* archive, zip_uint64_t index, const zip_stat_t& stat) {
    if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        fail_reader("unsupported compression method " + std::to_string(stat.comp_method));
    Entry file(zip_fopen_index(archive, index, 0));
    if (!file) fail_reader(zip_strerror(archive));
    // The buffer takes the declared size on trust, so the caller has to limit that size first, as
    // `unpack` does with the total.
    std::string content(static_cast<std::size_t>(stat.size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const zip_int64_t n = zip_fread(file.get(), content.data() + done, content.size() - done);
        if (n < 0) fail_reader(zip_file_strerror(file.get()));
        // zip_fread may return less than was asked, hence the loop; a zero before the buffer is
        // full means the data has ended early, and going on would never finish.
        if (n == 0) fail_reader("entry shorter than declared");
        done += static_cast<std::size_t>(n);
    }
    // The buffer is full now, so only a request for one more byte shows whether the data goes on.
    // It is also the only read an empty entry gets.
    char extra;
    const zip_int64_t n = zip_fread(file.get(), &extra, 1);
    if (n < 0) fail_reader(zip_file_strerror(file.get()));
    if (n > 0) fail_reader("entry longer than declared");
    return content;
}

void check_utf8(const std::string& name, std::string_view content) {
    std::size_t pos = 0;
    while (pos < content.size()) {
        // decode_codepoint moves `pos`, so the start is kept for the message.
        const std::size_t start = pos;
        if (decode_codepoint(content, pos) < 0)
            throw ValueError("utf-8: invalid byte sequence in " + name + " at position " + std::to_string(start));
    }
}

}  // namespace

// Goes from cheap checks to costly ones: the manifest, the archive's size and digest, the list of
// names, the declared sizes, and only then the contents. A failure at any entry throws, so the
// caller never gets part of a package.
PackageFiles unpack(const ManifestInput& input, std::string_view archive_bytes) {
    const json valid = manifest(input);
    const json& bundle_info = valid["bundle"];
    const json& files = valid["files"];

    // The size is compared first, so an archive of the wrong length is refused without hashing it.
    if (archive_bytes.size() != bundle_info["bytes"].get<std::uint64_t>() ||
        sha(archive_bytes) != bundle_info["sha256"].get_ref<const std::string&>())
        throw ValueError("Оформление загружено не полностью");

    // The entries are listed leniently first, so that a duplicate name gets its own text and sizes
    // are judged before anything is decompressed; the strict reader (local headers checked against
    // the central directory) then reads them.
    std::vector<std::string> names;
    zip_uint64_t declared = 0;
    {
        const Archive listing = open_archive(archive_bytes, 0);
        names = entry_names(listing.get());
        const std::set<std::string> listed(names.begin(), names.end());
        // Equal counts, no repeated name and every name known to the manifest together mean that
        // both sets are the same. With files a, b, c, d, an archive of a, b, c, c has the right
        // count but only three distinct names.
        if (names.size() != files.size() || listed.size() != names.size() ||
            !std::all_of(listed.begin(), listed.end(), [&](const std::string& name) { return files.contains(name); }))
            throw ValueError("Архив оформления содержит лишние или повторяющиеся файлы");
        // Each size is capped just above the limit so that the sum cannot wrap round: two entries
        // declaring 2^63 bytes would otherwise add up to 0. A capped entry still exceeds the limit
        // by itself.
        for (std::size_t i = 0; i < names.size(); ++i)
            declared += std::min<zip_uint64_t>(entry_stat(listing.get(), i).size, MAX_EXPANDED + 1);
        if (declared > MAX_EXPANDED) throw ValueError("Архив оформления слишком большой");
    }

    const Archive archive = open_archive(archive_bytes, ZIP_CHECKCONS);
    // The strict opening must show the same names in the same order, since the loops below use one
    // index for both `names` and this archive.
    if (entry_names(archive.get()) != names) fail_reader("central directory read differently");
    std::vector<zip_stat_t> stats;
    declared = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // These sizes are the ones read_entry allocates by, so the total is worked out again from
        // them and not taken from the first listing.
        stats.push_back(entry_stat(archive.get(), i));
        declared += std::min<zip_uint64_t>(stats.back().size, MAX_EXPANDED + 1);
    }
    if (declared > MAX_EXPANDED) fail_reader("central directory read differently");

    PackageFiles result;
    result.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (!is_plain_file_entry(archive.get(), i, name, stats[i])) throw ValueError("Неверный тип файла оформления");
        std::string content = read_entry(archive.get(), i, stats[i]);
        // The lookup in a const JSON object needs an existing key; the comparison of names above
        // guarantees it.
        if (sha(content) != files[name].get_ref<const std::string&>())
            throw ValueError("Контрольная сумма файла оформления не совпала");
        // Only core files have to be UTF-8 text; assets may hold any bytes.
        if (is_core_name(name)) check_utf8(name, content);
        result.emplace_back(name, std::move(content));
    }
    return result;
}

namespace {

// 2026-01-01 00:00:00 as an MS-DOS date and time.
constexpr zip_uint16_t DOS_DATE = ((2026 - 1980) << 9) | (1 << 5) | 1;
// A fixed time keeps the clock and the files' own dates out of the archive, so equal inputs give
// equal bytes.
constexpr zip_uint16_t DOS_TIME = 0;
// Read and write for the owner only, in the upper half where Unix modes are kept.
constexpr zip_uint32_t PRIVATE_FILE = 0600u << 16;
// zlib's own default level; libzip's "default" (0) would mean its best compression.
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// Builds the archive in memory and reads it back as a string. The contents of `entries` are not
// copied; libzip reads them during zip_close, so they must stay unchanged until then.
std::string write_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> output(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!output) fail_reader(&error);
    zip_source_keep(output.get());  // survives zip_close, which writes into it
    zip_t* archive = zip_open_from_source(output.get(), ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(output.get());  // drop the reference that zip_open_from_source did not take
        fail_reader(&error);
    }
    zip_error_fini(&error);
    // Discards the archive on every failure up to and including zip_close, which leaves it open
    // when it fails.
    Archive guard(archive);
    for (const auto& [name, content] : entries) {
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!data) fail_reader(zip_strerror(archive));
        const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // A source that was not added still belongs to us; after success the archive owns it.
        if (index < 0) {
            zip_source_free(data);
            fail_reader(zip_strerror(archive));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
            zip_file_set_dostime(archive, at, DOS_TIME, DOS_DATE, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, PRIVATE_FILE) != 0)
            fail_reader(zip_strerror(archive));
    }
    // The compressing and writing happen here, so errors in the data can first show at this point.
    if (zip_close(archive) != 0) fail_reader(zip_strerror(archive));
    static_cast<void>(guard.release());  // zip_close has freed it

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(output.get(), &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        zip_source_open(output.get()) != 0)
        fail_reader(zip_error_strerror(zip_source_error(output.get())));
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t n = zip_source_read(output.get(), bytes.data(), bytes.size());
    zip_source_close(output.get());
    // `n` is negative after an error and smaller than the size after a short read; both are
    // refused.
    if (n != static_cast<zip_int64_t>(bytes.size())) fail_reader("archive could not be read back");
    return bytes;
}

}  // namespace

std::vector<std::string> design_files(const std::filesystem::path& folder) {
    std::vector<std::string> names(CORE.begin(), CORE.end());
    const std::filesystem::path assets = folder / "assets";
    if (std::filesystem::is_directory(assets)) {
        for (const auto& entry : std::filesystem::directory_iterator(assets))
            if (entry.is_regular_file()) names.push_back("assets/" + path_to_utf8(entry.path().filename()));
    }
    // A directory is listed in no particular order. Sorting gives bundle the same entry order, and
    // so the same archive bytes, on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// The archive is made before the manifest, because the manifest states the archive's size and
// digest.
Package bundle(const std::filesystem::path& folder, const std::string& revision, long long serial,
               const std::string& source_commit) {
    const std::vector<std::string> names = design_files(folder);
    std::vector<std::pair<std::string, std::string>> entries;
    json files = json::object();
    for (const std::string& name : names) {
        std::string content = read_file(folder / path_from_utf8(name));
        // The digest is taken before the content is moved into `entries`.
        files[name] = sha(content);
        entries.emplace_back(name, std::move(content));
    }
    std::string archive = write_archive(entries);

    json made = {
        {"schemaVersion", 1},
        {"contractVersion", CONTRACT},
        {"revision", revision},
        {"serial", serial},
        {"bundle",
         {{"url", "/broadcast/design/" + revision + ".zip"}, {"bytes", archive.size()}, {"sha256", sha(archive)}}},
        {"files", files},
    };
    if (!source_commit.empty()) made["sourceCommit"] = source_commit;
    // The new package goes through the same checks as a received one, and the files returned are
    // dropped. A bad revision, a serial out of range or a file name outside the rules is noticed
    // only here. It has to run before the return moves both values away.
    unpack(made, archive);
    return {std::move(made), std::move(archive)};
}

}  // namespace lumarest
