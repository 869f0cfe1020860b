/*
 * Checks that clipped_widgets reports widgets that are too small for their text or reach out of
 * their parent, and stays silent about a tree that fits. The fixture shows a window with a button
 * and a wrapped label at sizes that fit; the tests leave it alone, spoil one geometry or add a
 * nested box, and then look for the widget's object name in the report.
 */
#include "ui/layout_audit.h"

#include "ui/panel_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumarest {
namespace {

using testing::settle;

// The quotes are part of the search, so "button" does not match a line about a widget named
// 'big_button'.
bool names(const std::vector<std::string>& found, const std::string& object_name) {
    for (const std::string& line : found) {
        if (line.find("'" + object_name + "'") != std::string::npos) return true;
    }
    return false;
}

// Widgets placed by hand, so each can be given a size of its own.
class HandPlaced : public ::testing::Test {
protected:
    HandPlaced() {
        root.resize(300, 200);
        button = new QPushButton(QStringLiteral("A button with a rather long text"), &root);
        button->setObjectName(QStringLiteral("button"));
        label = new QLabel(QStringLiteral("A wrapped label whose words need several lines at this width"), &root);
        label->setObjectName(QStringLiteral("label"));
        label->setWordWrap(true);
        // No layout manages these children, so they keep the sizes given here: the button its size
        // hint, the label the height its text needs when wrapped at 120 pixels.
        button->setGeometry(QRect(QPoint(0, 0), button->sizeHint()));
        label->setGeometry(0, 60, 120, label->heightForWidth(120));
        root.show();
        settle();
    }

    QWidget root;
    QPushButton* button;
    QLabel* label;
};

TEST_F(HandPlaced, AFittingTreeReportsNothing) {
    const auto found = clipped_widgets(root);
    // The streamed message is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(found.empty()) << found.front();
}

TEST_F(HandPlaced, ReportsANarrowButton) {
    button->resize(button->sizeHint().width() - 10, button->height());
    EXPECT_TRUE(names(clipped_widgets(root), "button"));
}

TEST_F(HandPlaced, ReportsAShortWrappedLabel) {
    label->resize(120, label->heightForWidth(120) - 5);
    EXPECT_TRUE(names(clipped_widgets(root), "label"));
}

TEST_F(HandPlaced, ReportsAWidgetReachingOutOfItsParent) {
    // Puts the left edge at x = 295 of 300, so the button keeps its full size but only 5 pixels of
    // it lie inside.
    button->move(root.width() - 5, 0);
    EXPECT_TRUE(names(clipped_widgets(root), "button"));
}

TEST_F(HandPlaced, LooksIntoNestedWidgetsAndSkipsHiddenOnes) {
    auto* box = new QWidget(&root);
    box->setGeometry(0, 150, 100, 40);
    auto* inner = new QPushButton(QStringLiteral("Inner"), box);
    inner->setObjectName(QStringLiteral("inner"));
    // From x = 60 the box has 40 pixels left, while the button gets its full size hint. The box's
    // edge cuts it off, not a size too small for its text.
    inner->setGeometry(60, 0, inner->sizeHint().width(), inner->sizeHint().height());
    // The root is already shown, so a child added now stays hidden until it is shown itself; this
    // shows the inner button too.
    box->show();
    EXPECT_TRUE(names(clipped_widgets(root), "inner"));

    inner->hide();
    EXPECT_FALSE(names(clipped_widgets(root), "inner"));
}

}  // namespace
}  // namespace lumarest
