/*
 * Walks a window's widget tree and throws at the first control found cut off, comparing global
 * screen coordinates so that nesting depth does not matter. `check_bounds` takes a list gathered
 * beforehand, whose QPointers let it skip widgets destroyed since; `check_bottom` gathers its own
 * and counts hidden widgets too.
 */
#include "selfcheck/bounds_check.h"

#include <string>

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include "core/errors.h"
#include "selfcheck/window_steps.h"

namespace lumarest {

namespace {

QRect on_screen(const QWidget& widget) {
    return {widget.mapToGlobal(QPoint(0, 0)), widget.size()};
}

// Edges included. QRect::contains counts no rectangle of zero size as inside, wherever it lies.
bool lies_inside(const QRect& rect, const QRect& bounds) {
    // Compares x plus width, since QRect::right() is one less. In a window spanning 0 to 100, a
    // widget at 90 passes with width 10 and fails with width 11.
    return rect.x() >= bounds.x() && rect.y() >= bounds.y() && rect.x() + rect.width() <= bounds.x() + bounds.width() &&
           rect.y() + rect.height() <= bounds.y() + bounds.height();
}

std::string clipped_text(const QWidget& widget, const QRect& window) {
    const QRect rect = on_screen(widget);
    // Relative to the window's corner, so a widget sticking out to the left or above shows
    // negative numbers.
    const QPoint inside = rect.topLeft() - window.topLeft();
    return std::string(CONTROL_CLIPPED_PREFIX) + widget.metaObject()->className() + " \"" +
           widget.objectName().toStdString() + "\" at " + std::to_string(inside.x()) + "," +
           std::to_string(inside.y()) + " size " + std::to_string(rect.width()) + "x" + std::to_string(rect.height()) +
           " in window at " + std::to_string(window.x()) + "," + std::to_string(window.y()) + " size " +
           std::to_string(window.width()) + "x" + std::to_string(window.height());
}

// The widget and its descendants that belong to the same window, parents first.
void collect_into(QWidget& parent, std::vector<QPointer<QWidget>>& out) {
    for (QObject* child : parent.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Skipping a popup also skips everything inside it, as the recursion never enters it.
        if (!widget || widget->isWindow()) continue;
        out.emplace_back(widget);
        collect_into(*widget, out);
    }
}

}  // namespace

std::vector<QPointer<QWidget>> collect_widgets(QWidget& frame) {
    std::vector<QPointer<QWidget>> widgets;
    collect_into(frame, widgets);
    return widgets;
}

void check_bounds(QWidget& window, const std::vector<QPointer<QWidget>>& widgets) {
    // Must precede any reading of geometry, because pending events can still move, resize or
    // delete widgets.
    process_window_events();
    const QRect bounds = on_screen(window);
    for (const QPointer<QWidget>& widget : widgets) {
        if (!widget || !widget->isVisible()) continue;
        if (!lies_inside(on_screen(*widget), bounds)) throw RuntimeError(clipped_text(*widget, bounds));
        if (qobject_cast<QAbstractButton*>(widget.data()) && widget->width() < widget->sizeHint().width())
            throw RuntimeError(BUTTON_TEXT_CLIPPED_TEXT);
        if (qobject_cast<QLabel*>(widget.data()) && widget->height() < widget->sizeHint().height())
            throw RuntimeError(STATUS_TEXT_CLIPPED_TEXT);
    }
}

void check_bottom(QWidget& window) {
    const int bottom = window.mapToGlobal(QPoint(0, 0)).y() + window.height();
    // No events run between collecting and reading, so the pointers need no null test here.
    for (const QPointer<QWidget>& widget : collect_widgets(window)) {
        if (widget->mapToGlobal(QPoint(0, 0)).y() + widget->height() > bottom)
            throw RuntimeError(CONTROLS_CLIPPED_TEXT);
    }
}

}  // namespace lumarest
