#pragma once
// A word-wrapped label whose asked width never exceeds its wrap width, so a long status text
// breaks into lines instead of widening its section.

#include <QLabel>

#include <string>

namespace lumarest {

class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    static constexpr int INITIAL_WRAP_WIDTH = 300;

    explicit WrappedLabel(QWidget* parent = nullptr);

    int wrap_width() const { return wrap_width_; }
    void set_wrap_width(int width);

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

private:
    int wrap_width_ = INITIAL_WRAP_WIDTH;
};

class TextValue;

// A wrapped label named `name`, wrapping at `wrap_width`, showing `text`.
WrappedLabel* make_wrapped_label(const char* name, int wrap_width, const std::string& text);
// The same, always showing the current content of `value`.
WrappedLabel* make_bound_label(const char* name, int wrap_width, TextValue& value);

}  // namespace lumarest
