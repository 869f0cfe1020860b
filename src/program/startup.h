#pragma once
// The program's entry: the self-check mode or the operator window.

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "selfcheck/self_check.h"

namespace lumarest {

inline constexpr const char* STARTUP_DIALOG_TITLE = "Ravelto";
inline constexpr const char* STARTUP_FAILED_TEXT =
    "Не удалось запустить плашки. Проверьте права доступа к папке пользователя";
// Printed to stderr, with the reason, when there is no display for the window.
inline constexpr const char* NO_DISPLAY_TEXT = "Не удалось запустить плашки: нет экрана для окна программы";

// Shows an error dialog (title, text); tests pass their own.
using ErrorDialog = std::function<void(const std::string& title, const std::string& text)>;

// Where the built-in design is; fails with std::filesystem::filesystem_error when it is missing.
using DesignFolder = std::function<std::filesystem::path()>;

// Whether the arguments after the program name ask for the self-check: exactly "--self-check PATH".
bool is_self_check(const std::vector<std::filesystem::path>& arguments);

// "report.json" -> "report.error.txt"; a name without an extension gets ".error.txt" appended.
std::filesystem::path failure_file_for(const std::filesystem::path& output);

// The failure's kind, message and chain of nested causes, as written to the failure file.
std::string describe_failure(const std::exception_ptr& error);

// The start-up dialog's text: a run-time error's own message, else the generic text.
std::string startup_error_text(const std::exception_ptr& error);

// Writes the failure file of the self-check with `output` and removes an earlier report there, so
// that the folder holds this outcome alone; returns 1, the process status.
int report_self_check_failure(const std::filesystem::path& output, const std::exception_ptr& error,
                              const std::string& call_chain);

// Runs the self-check (needs a QApplication); on failure writes the failure file and returns 1. A
// passing run removes the failure file of an earlier one.
int run_self_check(const std::filesystem::path& output, SelfCheckParts parts = {});

// Runs the operator window until the coordinator shuts down (needs a QApplication). Start-up
// failures, a missing built-in design among them, are shown through `show_error`. Returns the
// process status.
int run_operator_window(const std::filesystem::path& root, const DesignFolder& assets, const ErrorDialog& show_error);

// main(): picks the mode from the command line. Without a usable display the self-check writes its
// failure file and a normal start says so on stderr; both end with status 1 before Qt starts.
int run_program(int argc, char** argv);

}  // namespace lumarest
