#pragma once
// How the self-check drives the operator window without running its event loop.

class QWidget;

namespace lumarest {

// Lets the window process its pending events, including the resize and layout passes they post.
void process_window_events();
// Moves the window to the top-left corner of its screen's free area and gives it this size.
void place_window(QWidget& window, int width, int height);
// Shows the window, raises it and keeps it above other windows.
void show_on_top(QWidget& window);

}  // namespace lumarest
