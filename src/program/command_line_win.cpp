#include "program/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace lumarest {

std::vector<std::filesystem::path> command_line_arguments(int, char**) {
    // argv holds the command line in the ANSI code page, which cannot spell every file name.
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::filesystem::path> arguments;
    if (!wide) return arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(wide.get()[i]);
    return arguments;
}

}  // namespace lumarest
