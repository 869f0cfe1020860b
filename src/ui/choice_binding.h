#pragma once
// A read-only drop-down list bound to a text value: the list shows the value (as its placeholder
// when the value is not among its entries), and an entry the operator picks writes the value and
// then calls `picked`. Values set by the program never call it.

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace lumarest {

class TextValue;

void bind_choice(QComboBox* list, TextValue& value, std::function<void()> picked);
// Replaces the entries; the value stays as it was and is shown again.
void set_choices(QComboBox* list, const TextValue& value, const std::vector<std::string>& names);

}  // namespace lumarest
