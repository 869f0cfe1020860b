#include "program/running_copy.h"

#include <windows.h>

namespace lumarest {

void announce_running_copy() {
    // Never closed: the system closes it as the process ends. A failure leaves the installer with
    // its other check, the program file that cannot be opened for writing while it runs.
    CreateMutexW(nullptr, FALSE, RUNNING_COPY_MUTEX);
}

}  // namespace lumarest
