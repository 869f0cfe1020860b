#pragma once

namespace lumarest {

// The program version shown in the window title and carried by the self-check report: the project's
// version in the top-level CMakeLists.txt.
inline constexpr const char* VERSION = LUMAREST_VERSION;

}  // namespace lumarest
