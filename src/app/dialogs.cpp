#include "app/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace lumarest {

bool ask_yes_no_dialog(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    // The program ships no Qt translations: the standard buttons would read "Yes" and "No".
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8(YES_BUTTON_TEXT));
    box.button(QMessageBox::No)->setText(QString::fromUtf8(NO_BUTTON_TEXT));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace lumarest
