#pragma once
// The self-check's layout checks of the operator window.

#include <vector>

#include <QPointer>

class QWidget;

namespace lumarest {

inline constexpr const char* CONTROL_CLIPPED_PREFIX = "operator control clipped: ";
inline constexpr const char* BUTTON_TEXT_CLIPPED_TEXT = "operator button text clipped";
inline constexpr const char* STATUS_TEXT_CLIPPED_TEXT = "operator status text clipped";
inline constexpr const char* CONTROLS_CLIPPED_TEXT = "operator controls clipped";

// Every widget inside `frame`, at any depth, parents before children.
std::vector<QPointer<QWidget>> collect_widgets(QWidget& frame);

// Lets the window process its events, then for every collected widget that is shown: it lies wholly
// inside the window's rectangle on the screen, a button is as wide as it asks and a label as tall.
// Fails with RuntimeError: CONTROL_CLIPPED_PREFIX and the widget's class, place and size and the
// window's geometry, or one of the two texts above.
void check_bounds(QWidget& window, const std::vector<QPointer<QWidget>>& widgets);

// Every widget of the window at any depth (not those of its popups, which are windows of their
// own) ends at or above the window's bottom edge on the screen; fails with CONTROLS_CLIPPED_TEXT.
void check_bottom(QWidget& window);

}  // namespace lumarest
