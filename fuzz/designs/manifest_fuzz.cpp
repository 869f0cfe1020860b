// Manifest validation on arbitrary bytes: it either fails with a value error or returns a manifest
// that is its own canonical form read back, so validating that again changes nothing.

#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "core/json_text.h"
#include "designs/design_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumarest;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    json valid;
    try {
        valid = manifest(bytes);
    } catch (const ValueError&) {
        return 0;
    }
    const std::string form = canonical(valid);
    // The result is what its canonical form reads back as (member order included; nlohmann's own
    // dump writes some floats differently, e.g. 1e+15, so it is no reference).
    if (valid != parse_json(form) || canonical(manifest(valid)) != form) std::abort();
    if (form.size() <= MAX_MANIFEST && canonical(manifest(form)) != form) std::abort();
    return 0;
}
