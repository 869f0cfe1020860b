#pragma once
// Yes/no questions to the operator, behind a seam that tests script.

#include <functional>
#include <string>

namespace lumarest {

// Asks `text` in a dialog titled `title`; true for yes.
using AskYesNo = std::function<bool(const std::string& title, const std::string& text)>;

inline constexpr const char* YES_BUTTON_TEXT = "&Да";
inline constexpr const char* NO_BUTTON_TEXT = "&Нет";

// A modal question box on the window thread; "Нет" is the default.
bool ask_yes_no_dialog(const std::string& title, const std::string& text);

}  // namespace lumarest
