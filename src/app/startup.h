#pragma once
// The program's entry: the self-check mode or the operator window.

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumarest {

inline constexpr const char* STARTUP_DIALOG_TITLE = "Ravelto";
inline constexpr const char* STARTUP_FAILED_TEXT =
    "Не удалось запустить плашки. Проверьте права доступа к папке пользователя";

// Shows an error dialog (title, text); tests pass their own.
using ErrorDialog = std::function<void(const std::string& title, const std::string& text)>;

// Whether the arguments after the program name ask for the self-check: exactly "--self-check PATH".
bool is_self_check(const std::vector<std::string>& arguments);

// "report.json" -> "report.error.txt"; a name without an extension gets ".error.txt" appended.
std::filesystem::path failure_file_for(const std::filesystem::path& output);

// The failure's kind, message and chain of nested causes, as written to the failure file.
std::string describe_failure(const std::exception_ptr& error);

// The start-up dialog's text: a run-time error's own message, else the generic text.
std::string startup_error_text(const std::exception_ptr& error);

// Runs the self-check; on failure writes the failure file and returns 1.
int run_self_check(const std::filesystem::path& output);

// Runs the operator window until the coordinator shuts down (needs a QApplication). Start-up
// failures are shown through `show_error`. Returns the process status.
int run_operator_window(const std::filesystem::path& root, const std::filesystem::path& assets,
                        const ErrorDialog& show_error);

// main(): picks the mode from the command line.
int run_program(int argc, char** argv);

}  // namespace lumarest
