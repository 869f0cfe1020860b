/*
 * Succeeds only if the clipboard afterwards holds exactly the given text; without a clipboard
 * object nothing is written.
 */
#include "ui/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lumarest {

bool write_system_clipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
}

}  // namespace lumarest
