/*
 * Walks a widget tree depth first and collects a line of text for each shortfall found. audit()
 * checks each shown child against its parent's area and against required_size(), then descends
 * into it. Geometry is read as it stands, so layouts must have been applied before the call.
 */
#include "ui/layout_audit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>

namespace lumarest {

namespace {

std::string describe(const QWidget& widget) {
    const QRect r = widget.geometry();
    return QStringLiteral("%1 '%2' at (%3, %4) %5x%6")
        .arg(QString::fromLatin1(widget.metaObject()->className()), widget.objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

std::string size_text(QSize size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// What the widget must at least get; a dimension of -1 is not checked.
QSize required_size(const QWidget& widget) {
    const bool text_label = qobject_cast<const QLabel*>(&widget) != nullptr;
    if (widget.hasHeightForWidth()) {
        const QSize minimum = widget.minimumSizeHint();
        // The height is asked for at the width the widget has now, so a wrapped label squeezed
        // narrower needs more height.
        return {minimum.width(), widget.heightForWidth(widget.width())};
    }
    if (qobject_cast<const QAbstractButton*>(&widget) != nullptr || text_label) return widget.sizeHint();
    // A widget with no layout and no hint of its own reports -1 here, which no real size falls
    // below.
    QSize required = widget.minimumSizeHint();
    if (qobject_cast<const QLineEdit*>(&widget) != nullptr || qobject_cast<const QComboBox*>(&widget) != nullptr) {
        required.setHeight(std::max(required.height(), widget.sizeHint().height()));
    }
    return required;
}

void audit(const QWidget& root, const QWidget& widget, std::vector<std::string>& found) {
    for (const QObject* child : widget.children()) {
        const auto* sub = qobject_cast<const QWidget*>(child);
        // isVisibleTo() does not depend on root itself being on screen, so a window not yet shown
        // can be audited too. Skipping a hidden widget skips its whole subtree.
        if (sub == nullptr || sub->isWindow() || !sub->isVisibleTo(&root)) continue;
        // Both rectangles are in the parent's coordinates. One widget can be reported twice, for
        // its place and for its size.
        if (!widget.rect().contains(sub->geometry())) {
            found.push_back(describe(*sub) + ": outside its parent " + describe(widget));
        }
        const QSize required = required_size(*sub);
        if (sub->width() < required.width() || sub->height() < required.height()) {
            found.push_back(describe(*sub) + ": smaller than the " + size_text(required) + " it needs");
        }
        audit(root, *sub, found);
    }
}

}  // namespace

std::vector<std::string> clipped_widgets(const QWidget& root) {
    std::vector<std::string> found;
    audit(root, root, found);
    return found;
}

}  // namespace lumarest
