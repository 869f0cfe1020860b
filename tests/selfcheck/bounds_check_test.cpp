/*
 * Places one widget in a fixed-size window per case and runs two checks on it, check_bounds() and
 * check_bottom(), comparing each result with the start of an expected error text. A table holds
 * the cases, error_of() turns a thrown error into a string, and expect_error() judges that string.
 * Several cases expect the two checks to disagree about the same widget.
 */
#include "selfcheck/bounds_check.h"

#include <functional>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "selfcheck/window_steps.h"

namespace lumarest {
namespace {

constexpr int WIDTH = 300;
constexpr int HEIGHT = 200;

// One widget placed by hand in a 300 × 200 window, and what each of the two checks says of it
// (nullptr: it passes; otherwise the start of its error text).
struct PlacedCase {
    const char* name;
    std::function<void(QWidget& window)> place;
    const char* bounds_error;
    const char* bottom_error;
};

// The window is the label's parent and deletes it, so callers need not keep the pointer.
QLabel* label_at(QWidget& window, const QRect& geometry) {
    auto* label = new QLabel(QStringLiteral("Метка"), &window);
    label->setObjectName(QStringLiteral("placed"));
    label->setGeometry(geometry);
    return label;
}

const PlacedCase CASES[] = {
    {"inside, up to the right and bottom edges",
     [](QWidget& window) {
         label_at(window, {WIDTH - 100, HEIGHT - 40, 100, 40});
     },
     nullptr, nullptr},
    {"past the right edge",
     [](QWidget& window) {
         // The label spans 250 to 350 in a window 300 wide; its bottom at 50 is well inside.
         label_at(window, {WIDTH - 50, 10, 100, 40});
     },
     CONTROL_CLIPPED_PREFIX, nullptr},
    {"below the bottom edge",
     [](QWidget& window) {
         label_at(window, {10, HEIGHT - 20, 100, 40});
     },
     CONTROL_CLIPPED_PREFIX, CONTROLS_CLIPPED_TEXT},
    {"hidden, below the bottom edge",
     [](QWidget& window) {
         // Ends at 220 in a window 200 high. Being hidden exempts it from check_bounds() but not
         // from check_bottom().
         label_at(window, {10, HEIGHT - 20, 100, 40})->hide();
     },
     nullptr, CONTROLS_CLIPPED_TEXT},
    {"shown with no size at all, inside",
     [](QWidget& window) {
         auto* empty = new QWidget(&window);
         empty->setGeometry(20, 20, 0, 0);
     },
     nullptr, nullptr},
    {"a button narrower than its text",
     [](QWidget& window) {
         auto* button = new QPushButton(QStringLiteral("Добавить или проверить плашки"), &window);
         // The height is the button's own preferred one, so only the width falls short.
         button->setGeometry(10, 10, 30, button->sizeHint().height());
     },
     BUTTON_TEXT_CLIPPED_TEXT, nullptr},
    {"a label lower than its text",
     [](QWidget& window) {
         label_at(window, {10, 10, 100, 3});
     },
     STATUS_TEXT_CLIPPED_TEXT, nullptr},
};

// An empty string means the check passed; exceptions other than RuntimeError go through and fail
// the test.
std::string error_of(const std::function<void()>& check) {
    try {
        check();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return {};
}

void expect_error(const std::string& error, const char* expected) {
    if (expected) {
        EXPECT_TRUE(error.starts_with(expected)) << error;
    } else {
        EXPECT_EQ(error, "");
    }
}

TEST(BoundsCheck, EachPlacedWidgetPassesOrFailsWithItsText) {
    for (const PlacedCase& placed : CASES) {
        SCOPED_TRACE(placed.name);
        QWidget window;
        window.resize(WIDTH, HEIGHT);
        // Placed before show(), because children added to a visible window stay hidden until shown
        // themselves.
        placed.place(window);
        window.show();
        process_window_events();
        // The expected results are worked out for this exact size, so a window system that resizes
        // the window stops the test here.
        ASSERT_EQ(window.size(), QSize(WIDTH, HEIGHT));
        expect_error(error_of([&] { check_bounds(window, collect_widgets(window)); }), placed.bounds_error);
        expect_error(error_of([&] { check_bottom(window); }), placed.bottom_error);
    }
}

}  // namespace
}  // namespace lumarest
