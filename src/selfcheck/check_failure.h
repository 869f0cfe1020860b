#pragma once
// How a step of the self-check fails: a run-time error with the step's text, or with none where the
// step has no text of its own.

#include "core/errors.h"

namespace lumarest {

inline void require(bool condition, const char* text = "") {
    if (!condition) throw RuntimeError(text);
}

}  // namespace lumarest
