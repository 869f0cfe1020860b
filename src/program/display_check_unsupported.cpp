/*
 * Reports no display problem and holds nothing open, so start-up goes straight on.
 */
#include "program/display_check.h"

namespace lumarest {

std::optional<std::string> missing_display(int, char**) {
    return std::nullopt;
}

void display_check_done() {}

}  // namespace lumarest
