/*
 * Stores the text before signalling, so handlers calling get() see the new content.
 */
#include "ui/text_value.h"

namespace lumarest {

TextValue::TextValue(std::string initial, QObject* parent) : QObject(parent), text_(std::move(initial)) {}

void TextValue::set(std::string text) {
    text_ = std::move(text);
    emit written();
}

}  // namespace lumarest
