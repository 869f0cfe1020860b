#include "designs/release.h"

#include "designs/design_package.h"

namespace lumarest {

bool operator==(const Release& a, const Release& b) {
    if (a.directory != b.directory || a.digest != b.digest || a.revision != b.revision || a.serial != b.serial ||
        a.metadata.has_value() != b.metadata.has_value())
        return false;
    return !a.metadata || canonical(*a.metadata) == canonical(*b.metadata);
}

}  // namespace lumarest
