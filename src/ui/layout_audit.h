#pragma once
// Finds widgets that a layout has cut off: too small for what they ask, or reaching outside their parent.

#include <string>
#include <vector>

class QWidget;

namespace lumarest {

// One line per cut-off widget shown inside `root` (at any depth; separate windows such as popups are
// skipped), naming its class, object name, geometry and what is wrong. Empty when nothing is cut off.
// A widget is cut off when it is not wholly inside its parent, when a button or an unwrapped label is
// smaller than its size hint, when a widget whose height follows its width is shorter than that height,
// or when any other widget is smaller than its minimum size hint (entries and lists: also lower than
// their size hint).
std::vector<std::string> clipped_widgets(const QWidget& root);

}  // namespace lumarest
