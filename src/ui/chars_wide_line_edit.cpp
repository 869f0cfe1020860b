#include "ui/chars_wide_line_edit.h"

#include <QFontMetrics>

namespace lumarest {

namespace {
// QLineEdit asks for the width of this many 'x' plus its frame and margins.
constexpr int NATIVE_CHARACTERS = 17;
}  // namespace

CharsWideLineEdit::CharsWideLineEdit(int characters, QWidget* parent) : QLineEdit(parent), characters_(characters) {}

QSize CharsWideLineEdit::sizeHint() const {
    QSize hint = QLineEdit::sizeHint();
    const QFontMetrics metrics(font());
    hint.rwidth() += characters_ * metrics.horizontalAdvance(QLatin1Char('0')) -
                     NATIVE_CHARACTERS * metrics.horizontalAdvance(QLatin1Char('x'));
    return hint;
}

}  // namespace lumarest
