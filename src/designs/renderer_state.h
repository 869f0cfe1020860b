#pragma once
// The design state that the design tab shows: what is in use, what is ready, and the status line.

#include <optional>
#include <string>

namespace lumarest {

struct RendererState {
    std::string text;
    std::string current;                 // the revision in use ("Встроенное" for the built-in design)
    std::optional<std::string> pending;  // the ready release's revision
    bool previous = false;               // a rollback target exists
    bool automaticHeld = false;          // the ready release is held back by the operator's rollback

    friend bool operator==(const RendererState&, const RendererState&) = default;
};

}  // namespace lumarest
