#pragma once
// A drop-down list that ends a selection too long for it with "…" instead of cutting it off.

#include <QComboBox>

namespace lumarest {

class ElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumarest
