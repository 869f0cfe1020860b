#pragma once
// A push button that keeps a given inner margin between its text and its frame.

#include <QMargins>
#include <QPushButton>

namespace lumarest {

class PaddedButton : public QPushButton {
    Q_OBJECT
public:
    PaddedButton(const QString& text, QMargins padding, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QMargins padding_;
};

}  // namespace lumarest
