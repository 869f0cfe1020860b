#pragma once
// The program's arguments as the system hands them over, so that a path names exactly the file that
// was typed: the bytes of argv on POSIX (whatever their encoding), the UTF-16 command line on Windows.

#include <filesystem>
#include <vector>

namespace lumarest {

// The arguments after the program name.
std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv);

}  // namespace lumarest
