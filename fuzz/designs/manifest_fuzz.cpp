// Manifest validation on arbitrary bytes: it either fails with a value error or returns a manifest
// that is its own canonical form read back, so validating that again changes nothing.

#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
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
    if (valid.dump() != form || canonical(manifest(valid)) != form) std::abort();
    if (form.size() <= MAX_MANIFEST && canonical(manifest(form)) != form) std::abort();
    return 0;
}
