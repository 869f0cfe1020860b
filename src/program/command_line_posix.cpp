/*
 * Builds each path straight from argv's own bytes, skipping argv[0]; no arguments give an empty
 * list.
 */
#include "program/command_line.h"

namespace lumarest {

std::vector<std::filesystem::path> command_line_arguments(int argc, char** argv) {
    std::vector<std::filesystem::path> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

}  // namespace lumarest
