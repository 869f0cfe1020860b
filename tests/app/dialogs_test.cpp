/*
 * Opens the real yes/no box and answers it with a key press, checking its texts, its default
 * button and the answer returned. The call blocks until the box closes, so a timer running inside
 * the box's own event loop records what is shown and then sends the key.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace lumarest {
namespace {

struct SeenBox {
    QString title;
    QString text;
    QStringList buttons;
    QString preset;  // the default button, what Return answers
};

// Qt names a letter key by its upper-case code point.
constexpr auto CYRILLIC_DE = static_cast<Qt::Key>(0x0414);  // "Д", the mnemonic of "&Да"

TEST(AskYesNoDialog, RussianButtonsAndNoAsTheDefault) {
    const struct {
        Qt::Key key;
        QString text;
        bool answer;
    } cases[] = {{Qt::Key_Return, QStringLiteral("\r"), false},
                 {Qt::Key_Escape, QString(), false},
                 {CYRILLIC_DE, QStringLiteral("д"), true}};
    for (const auto& c : cases) {
        std::optional<SeenBox> seen;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&seen, &c, &timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box may not be up at the first tick; the timer keeps firing every 10 ms until it
            // is.
            if (!box) return;
            timer.stop();
            SeenBox record{box->windowTitle(), box->text(), {}, {}};
            for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
            if (QPushButton* button = box->defaultButton()) record.preset = button->text();
            // Copied before the key is sent, since the key closes the box.
            seen = record;
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
            QApplication::sendEvent(box, &press);
        });
        timer.start(10);
        const bool answer = ask_yes_no_dialog("Завершить?", "Завершить программу?");
        ASSERT_TRUE(seen) << "no question box";
        EXPECT_EQ(answer, c.answer) << c.key;
        EXPECT_EQ(seen->title, QStringLiteral("Завершить?"));
        EXPECT_EQ(seen->text, QStringLiteral("Завершить программу?"));
        QStringList buttons = seen->buttons;
        // Button order follows the platform's style, so both lists are compared sorted.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Да"), QStringLiteral("&Нет")}));
        EXPECT_EQ(seen->preset, QStringLiteral("&Нет"));
    }
}

}  // namespace
}  // namespace lumarest
