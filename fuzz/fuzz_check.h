#pragma once
// A property that must hold for every input; a violation stops the fuzzer with the input kept.

#include <cstdlib>

#define FUZZ_CHECK(condition)           \
    do {                                \
        if (!(condition)) std::abort(); \
    } while (0)
