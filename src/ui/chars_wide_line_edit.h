#pragma once
// A line entry that asks for the width of a given number of characters of its own font.

#include <QLineEdit>

namespace lumarest {

class CharsWideLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CharsWideLineEdit(int characters, QWidget* parent = nullptr);

    QSize sizeHint() const override;

private:
    int characters_;
};

}  // namespace lumarest
