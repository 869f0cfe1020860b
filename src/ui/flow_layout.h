#pragma once
// Items left to right on one line, continuing on the next line when the width runs out; each line's
// items are centred vertically on it.

#include <QLayout>

#include <vector>

namespace lumarest {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    FlowLayout(int horizontal_spacing, int vertical_spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    void add_layout(QLayout* layout);
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;     // everything on one line
    QSize minimumSize() const override;  // the widest item
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (placing them unless `measure_only`); returns the height used.
    int arrange(const QRect& rect, bool measure_only) const;

    int horizontal_spacing_;
    int vertical_spacing_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace lumarest
