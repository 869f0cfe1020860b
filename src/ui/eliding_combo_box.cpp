/*
 * Paints the box in two passes, frame then label, shortening only the style option's copy of the
 * text, so the items keep their full names.
 */
#include "ui/eliding_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace lumarest {

void ElidingComboBox::paintEvent(QPaintEvent* /*event*/) {
    // QComboBox's own painting, with the shown text elided to the edit field.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // With a 16-pixel icon, a 100-pixel field leaves 100 - 20 - 2 = 78 pixels for the text.
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - icon - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace lumarest
