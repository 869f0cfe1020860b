/*
 * Breaks a row of layout items into lines by width. One routine, arrange(), both measures for
 * heightForWidth() and places for setGeometry(), so the height a parent reserves matches the lines
 * that follow. Items get their size hints, and empty ones, such as hidden widgets, take no room.
 * The layout owns its items until takeAt() hands one back.
 */
#include "ui/flow_layout.h"

#include <algorithm>

namespace lumarest {

FlowLayout::FlowLayout(int horizontal_spacing, int vertical_spacing)
    : horizontal_spacing_(horizontal_spacing), vertical_spacing_(vertical_spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* entry : items_) delete entry;
}

void FlowLayout::addItem(QLayoutItem* entry) {
    items_.push_back(entry);
    invalidate();
}

void FlowLayout::add_layout(QLayout* layout) {
    // Adopting the layout first makes this layout its parent, so that widgets inside it become
    // children of the same widget; addItem() alone only stores the pointer.
    addChildLayout(layout);
    addItem(layout);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* taken = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return taken;
}

QSize FlowLayout::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* entry : items_) {
        if (entry->isEmpty()) continue;
        const QSize hint = entry->sizeHint();
        // Spacing goes between shown items only: hints 60 and 30 wide with spacing 8 give 98.
        width += hint.width() + (shown++ > 0 ? horizontal_spacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize FlowLayout::minimumSize() const {
    QSize size(0, 0);
    for (const QLayoutItem* entry : items_) {
        if (!entry->isEmpty()) size = size.expandedTo(entry->minimumSize());
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, false);
}

int FlowLayout::arrange(const QRect& rect, bool measure_only) const {
    const QMargins margins = contentsMargins();
    const QRect inner = rect.marginsRemoved(margins);
    int top = inner.top();
    int bottom = inner.top();
    std::vector<QLayoutItem*> line;
    int line_width = 0;
    int line_height = 0;

    auto finish_line = [&] {
        if (line.empty()) return;
        int x = inner.left();
        for (QLayoutItem* entry : line) {
            const QSize hint = entry->sizeHint();
            if (!measure_only) entry->setGeometry(QRect(QPoint(x, top + (line_height - hint.height()) / 2), hint));
            x += hint.width() + horizontal_spacing_;
        }
        bottom = top + line_height;
        top = bottom + vertical_spacing_;
        line.clear();
        line_width = 0;
        line_height = 0;
    };

    for (QLayoutItem* entry : items_) {
        if (entry->isEmpty()) continue;
        const QSize hint = entry->sizeHint();
        // An item wider than the room still gets a line of its own, since an empty line is not
        // finished. With room for 100 and spacing 8, widths 60 and 30 make 98 and share a line; a
        // third of 20 would make 126 and wraps.
        if (!line.empty() && line_width + horizontal_spacing_ + hint.width() > inner.width()) finish_line();
        line_width += (line.empty() ? 0 : horizontal_spacing_) + hint.width();
        line_height = std::max(line_height, hint.height());
        line.push_back(entry);
    }
    finish_line();
    return bottom - inner.top() + margins.top() + margins.bottom();
}

}  // namespace lumarest
