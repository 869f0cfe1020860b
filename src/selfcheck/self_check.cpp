#include "self_check.h"

#include "core/errors.h"

namespace lumarest {

void check(const std::filesystem::path& output) {
    (void)output;
    // The checks of the packaged program are not part of this build yet; never report success.
    throw RuntimeError("self_check_not_available");
}

}  // namespace lumarest
