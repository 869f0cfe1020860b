#pragma once
// Putting a text on the clipboard, as a seam that tests can replace.

#include <QString>

#include <functional>

namespace lumarest {

// Clears the clipboard and puts `text` on it; false when the clipboard cannot be used.
using ClipboardWriter = std::function<bool(const QString& text)>;

// The system clipboard; a write counts only when reading it back gives the text (on Windows another
// program may hold the clipboard open, and the write then leaves the old content).
bool write_system_clipboard(const QString& text);

}  // namespace lumarest
