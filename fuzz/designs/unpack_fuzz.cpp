// Archive verification on arbitrary bytes. The manifest is made from the input itself (its length,
// its digest, and every admissible entry name with the digest of what the entry holds), so that
// inputs get past the digest checks and into the ZIP reader.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <zip.h>

#include "core/errors.h"
#include "designs/design_package.h"

namespace {

using namespace lumarest;

// Limits the unpacked bytes of all entries of one input together, so a small archive that expands
// enormously cannot stall a run.
constexpr std::size_t READ_LIMIT = 1 << 20;

// Maps each admissible entry name to the digest of its content as libzip reads it. An archive that
// libzip cannot open gives an empty object, and of two entries with one name the later digest
// stays.
json files_named_by(std::string_view archive) {
    json files = json::object();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    // A failed open leaves the source with the caller; after a successful one it belongs to the
    // archive and goes with zip_discard.
    if (source && !zip) zip_source_free(source);
    zip_error_fini(&error);
    if (!zip) return files;
    std::size_t budget = READ_LIMIT;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count && files.size() < 32; ++i) {
        const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || !(is_core_name(name) || is_asset_name(name))) continue;
        std::string content;
        if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0)) {
            char buffer[4096];
            zip_int64_t n;
            // With 5000 bytes of budget left, an entry of 6000 is read as 4096 and then 904. Its
            // digest covers only that part, and later entries are digested as empty.
            while (budget > 0 && (n = zip_fread(file, buffer, std::min(sizeof buffer, budget))) > 0) {
                content.append(buffer, static_cast<std::size_t>(n));
                budget -= static_cast<std::size_t>(n);
            }
            zip_fclose(file);
        }
        files[name] = sha(content);
    }
    zip_discard(zip);
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > MAX_ZIP) return 0;
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    json files = files_named_by(archive);
    for (const std::string_view name : CORE)
        if (!files.contains(name) && files.size() < 32) files[std::string(name)] = std::string(64, '0');
    const json made = {
        {"schemaVersion", 1},
        {"contractVersion", CONTRACT},
        {"revision", "20260101.1"},
        {"serial", 1},
        {"bundle", {{"url", "/broadcast/design/20260101.1.zip"}, {"bytes", size}, {"sha256", sha(archive)}}},
        {"files", files},
    };
    // A ValueError is an accepted end. A normal return has to deliver as many files as the
    // manifest names, within the expanded limit.
    try {
        const PackageFiles unpacked = unpack(made, archive);
        std::size_t total = 0;
        for (const auto& [name, content] : unpacked) total += content.size();
        if (unpacked.size() != files.size() || total > MAX_EXPANDED) std::abort();
    } catch (const ValueError&) {
    }
    return 0;
}
