#pragma once

#include <string>

namespace lumarest {

// Names the calling thread for debuggers and process monitors (at most 15 bytes are kept on Linux).
void set_current_thread_name(const std::string& name);

}  // namespace lumarest
