#pragma once
// Two items side by side in columns of always the same width, and a third below spanning both.
// Items are taken in the order they are added: left, right, bottom.

#include <QLayout>

#include <vector>

namespace lumarest {

class SectionsLayout : public QLayout {
    Q_OBJECT
public:
    SectionsLayout(int column_gap, int row_gap);
    ~SectionsLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Heights {
        int column_width;
        int top;
        int bottom;
    };
    Heights heights_for(int inner_width) const;
    QLayoutItem* item(int index) const;

    int column_gap_;
    int row_gap_;
    std::vector<QLayoutItem*> items_;
};

}  // namespace lumarest
