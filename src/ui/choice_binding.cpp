/*
 * Keeps a combo box and a text value in step: picks go into the value, and each write to the value
 * redraws the list.
 */
#include "ui/choice_binding.h"

#include <QComboBox>

#include "ui/text_value.h"

namespace lumarest {

namespace {

void show_value(QComboBox* list, const TextValue& value) {
    const QString text = QString::fromStdString(value.get());
    const int index = list->findText(text);
    // findText gives -1 for an unknown text, which deselects everything and lets the placeholder
    // show.
    list->setCurrentIndex(index);
    list->setPlaceholderText(index < 0 ? text : QString());
}

}  // namespace

void bind_choice(QComboBox* list, TextValue& value, std::function<void()> picked) {
    // Only `activated` comes from the operator; programmatic index changes never emit it.
    QObject::connect(list, &QComboBox::activated, &value, [list, &value, picked = std::move(picked)](int index) {
        value.set(list->itemText(index).toStdString());
        if (picked) picked();
    });
    // Each connection has the other object as its context, so it ends when either one is
    // destroyed.
    QObject::connect(&value, &TextValue::written, list, [list, &value] { show_value(list, value); });
    show_value(list, value);
}

void set_choices(QComboBox* list, const TextValue& value, const std::vector<std::string>& names) {
    list->clear();
    for (const std::string& name : names) list->addItem(QString::fromStdString(name));
    // Clearing lost the selection, so it is restored from the value.
    show_value(list, value);
}

}  // namespace lumarest
