/*
 * Places up to three items by their position in one list: two equal columns and a full-width row
 * below. Size hints and minimum sizes are summed from the items, while heights_for works out the
 * heights for a given width; heightForWidth and setGeometry both use it, so the height asked for
 * and the height handed out follow the same rule. The layout owns its items until takeAt gives one
 * away.
 */
#include "ui/sections_layout.h"

#include <QWidget>

#include <algorithm>

namespace lumarest {

namespace {

constexpr int MAX_ITEMS = 3;

int height_at(const QLayoutItem* item, int width) {
    // An absent or empty item, such as one whose widget is hidden, takes no height.
    if (item == nullptr || item->isEmpty()) return 0;
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // An item may report less height for this width than its own minimum; the larger of the two
    // wins.
    return std::max(height, item->minimumSize().height());
}

QSize size_of(const QLayoutItem* item, bool minimum) {
    if (item == nullptr || item->isEmpty()) return {0, 0};
    return minimum ? item->minimumSize() : item->sizeHint();
}

}  // namespace

SectionsLayout::SectionsLayout(int column_gap, int row_gap) : column_gap_(column_gap), row_gap_(row_gap) {
    // Without this the layout would take its margins from the style or the parent layout.
    setContentsMargins(0, 0, 0, 0);
}

SectionsLayout::~SectionsLayout() {
    // QLayout leaves the items to the subclass that stores them, so they are deleted here.
    for (QLayoutItem* entry : items_) delete entry;
}

void SectionsLayout::addItem(QLayoutItem* entry) {
    if (items_.size() >= MAX_ITEMS) {
        qWarning("SectionsLayout holds three items; an extra item is dropped");
        // addItem takes ownership, so a refused item has to be deleted here too.
        delete entry;
        return;
    }
    items_.push_back(entry);
    invalidate();
}

int SectionsLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* SectionsLayout::itemAt(int index) const {
    return item(index);
}

// Ownership passes to the caller. Later items move down one place and change roles: after taking
// the left item, the right one becomes the left.
QLayoutItem* SectionsLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* taken = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return taken;
}

QLayoutItem* SectionsLayout::item(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QSize SectionsLayout::sizeHint() const {
    const QSize left = size_of(item(0), false), right = size_of(item(1), false), bottom = size_of(item(2), false);
    const QMargins margins = contentsMargins();
    // Equal columns mean the wider item counts twice: widths 200 and 300 with a gap of 20 ask for
    // 620, not 520. The row gap below is counted even without a bottom item.
    const int width = std::max(2 * std::max(left.width(), right.width()) + column_gap_, bottom.width());
    const int height = std::max(left.height(), right.height()) + row_gap_ + bottom.height();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize SectionsLayout::minimumSize() const {
    const QSize left = size_of(item(0), true), right = size_of(item(1), true), bottom = size_of(item(2), true);
    const QMargins margins = contentsMargins();
    const int width = std::max(2 * std::max(left.width(), right.width()) + column_gap_, bottom.width());
    const int height = std::max(left.height(), right.height()) + row_gap_ + bottom.height();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

SectionsLayout::Heights SectionsLayout::heights_for(int inner_width) const {
    // The division drops an odd pixel: 701 wide with a gap of 20 gives columns of 340. A width
    // smaller than the gap gives 0, not a negative column.
    const int column = std::max(0, (inner_width - column_gap_) / 2);
    return {column, std::max(height_at(item(0), column), height_at(item(1), column)), height_at(item(2), inner_width)};
}

int SectionsLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const Heights heights = heights_for(width - margins.left() - margins.right());
    return heights.top + row_gap_ + heights.bottom + margins.top() + margins.bottom();
}

void SectionsLayout::setGeometry(const QRect& rect) {
    // The base class records the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Heights heights = heights_for(inner.width());
    // Short of room, the sections get less than they ask for rather than spilling over what follows.
    const int top = std::min(heights.top, inner.height());
    // The top row is served first and the bottom gets what is left: with 100 high, a top of 70 and
    // a gap of 12, a bottom asking for 40 gets 18.
    const int bottom = std::max(0, std::min(heights.bottom, inner.height() - top - row_gap_));
    // An odd pixel goes to the gap, so both columns stay exactly equal.
    if (QLayoutItem* left = item(0)) left->setGeometry(QRect(inner.left(), inner.top(), heights.column_width, top));
    if (QLayoutItem* right = item(1)) {
        // QRect::right() is the last pixel inside the rectangle, hence the + 1 to end the column
        // exactly at the edge.
        right->setGeometry(QRect(inner.right() + 1 - heights.column_width, inner.top(), heights.column_width, top));
    }
    if (QLayoutItem* below = item(2))
        below->setGeometry(QRect(inner.left(), inner.top() + top + row_gap_, inner.width(), bottom));
}

}  // namespace lumarest
