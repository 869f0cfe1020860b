/*
 * Sizes a label by its longest unwrapped line, capped at the wrap width, and takes the height from
 * QLabel's wrapping at that width. The bound variant also rereads its text on each write to a
 * TextValue.
 */
#include "ui/wrapped_label.h"

#include "ui/text_value.h"

#include <QFontMetrics>

#include <algorithm>

namespace lumarest {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent) {
    // Plain text keeps markup in a message from being interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void WrappedLabel::set_wrap_width(int width) {
    if (width == wrap_width_) return;
    wrap_width_ = width;
    // The size hint depends on the wrap width, so the parent layout has to ask for it again.
    updateGeometry();
}

QSize WrappedLabel::sizeHint() const {
    // QLabel keeps its own hint cache that its minimumSizeHint() reads; fill it first.
    (void)QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    const QFontMetrics metrics(font());
    // Measured in a practically unlimited rectangle without word wrap, so only the text's own line
    // breaks split it.
    const int natural =
        metrics.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft | Qt::TextExpandTabs, text())
            .width() +
        extra;
    const int width = std::min(natural, wrap_width_);
    return {width, heightForWidth(width)};
}

int WrappedLabel::heightForWidth(int width) const {
    // Lines never run past the wrap width, whatever room the layout gives.
    return QLabel::heightForWidth(std::min(width, wrap_width_));
}

WrappedLabel* make_wrapped_label(const char* name, int wrap_width, const std::string& text) {
    auto* label = new WrappedLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->set_wrap_width(wrap_width);
    label->setText(QString::fromStdString(text));
    return label;
}

WrappedLabel* make_bound_label(const char* name, int wrap_width, TextValue& value) {
    WrappedLabel* label = make_wrapped_label(name, wrap_width, value.get());
    // The label as context ends the connection when the label is destroyed. The captured reference
    // is used only while the value itself is emitting, so it cannot outlive the value.
    QObject::connect(&value, &TextValue::written, label,
                     [label, &value] { label->setText(QString::fromStdString(value.get())); });
    return label;
}

}  // namespace lumarest
