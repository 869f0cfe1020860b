#pragma once

namespace lumarest {

// The program version shown in the window title and carried by the self-check report.
inline constexpr const char* VERSION = "0.2.27";

}  // namespace lumarest
