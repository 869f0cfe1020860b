#pragma once
// What the design tab shows for a design state: pure, tested alone.

#include <string>

#include "designs/renderer_state.h"

namespace lumarest {

struct RendererCopy {
    std::string current;  // "Текущее оформление: …"
    std::string status;   // the status text, and on a second line the ready design
    bool apply_enabled = false;
    bool rollback_enabled = false;

    friend bool operator==(const RendererCopy&, const RendererCopy&) = default;
};

RendererCopy renderer_copy(const RendererState& state);

}  // namespace lumarest
