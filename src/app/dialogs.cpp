#include "dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace lumarest {

bool ask_yes_no_dialog(const std::string& title, const std::string& text) {
    return QMessageBox::question(QApplication::activeWindow(), QString::fromStdString(title),
                                 QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace lumarest
