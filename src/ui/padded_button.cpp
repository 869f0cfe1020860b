/*
 * Widens the native size hint where the label, padding and frame need more room.
 */
#include "ui/padded_button.h"

#include <QFontMetrics>
#include <QStyle>

#include <algorithm>

namespace lumarest {

PaddedButton::PaddedButton(const QString& text, QMargins padding, QWidget* parent)
    : QPushButton(text, parent), padding_(padding) {}

QSize PaddedButton::sizeHint() const {
    const QSize native = QPushButton::sizeHint();
    // TextShowMnemonic measures "&" as the shortcut mark it is drawn as, not as a character.
    const QSize label = QFontMetrics(font()).size(Qt::TextShowMnemonic, text());
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The native hint is the lower bound in each direction.
    return {std::max(native.width(), label.width() + padding_.left() + padding_.right() + frame),
            std::max(native.height(), label.height() + padding_.top() + padding_.bottom() + frame)};
}

}  // namespace lumarest
