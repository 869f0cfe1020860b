/*
 * Does nothing, so that main can make the same call everywhere.
 */
#include "program/running_copy.h"

namespace lumarest {

void announce_running_copy() {}

}  // namespace lumarest
