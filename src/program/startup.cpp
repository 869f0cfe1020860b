/*
 * Chooses between the self-check and the operator window, and turns failures into a file, a dialog
 * or a line on stderr. The arguments and the display are examined before a QApplication exists;
 * the display check is released only after Qt has been constructed. The self-check leaves either a
 * report or a failure file, so each outcome removes the other's file. In window mode, the instance
 * lock and the App live inside one try block, and the window outlives both.
 */
#include "program/startup.h"

#include <cstdio>
#include <typeinfo>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include "app/app.h"
#include "app/application_root.h"
#include "app/builtin_design.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "core/files.h"
#include "program/command_line.h"
#include "program/display_check.h"
#include "selfcheck/self_check.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace lumarest {

bool is_self_check(const std::vector<std::filesystem::path>& arguments) {
    return arguments.size() == 2 && arguments[0].native() == std::filesystem::path("--self-check").native();
}

std::filesystem::path failure_file_for(const std::filesystem::path& output) {
    std::filesystem::path failure = output;
    // Only the last extension is replaced: "a.b.json" becomes "a.b.error.txt".
    failure.replace_extension(".error.txt");
    return failure;
}

namespace {

std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name = demangled;
        // __cxa_demangle allocates the text with malloc, so it is released with free once copied.
        // If demangling fails, the raw type name is used.
        std::free(demangled);
        return name;
    }
#endif
    return type.name();
}

// Rethrows the error to recover its type, then calls itself for the nested cause. An error A that
// wraps B gives "kind: A" and its message, then "caused by: B" and its message. Without a nested
// cause rethrow_if_nested returns and the recursion ends.
void describe_into(std::string& out, const std::exception_ptr& error, int depth) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out += depth == 0 ? "kind: " : "caused by: ";
        out += type_name(typeid(e));
        out += "\nmessage: ";
        out += e.what();
        out += "\n";
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_into(out, std::current_exception(), depth + 1);
        }
    } catch (...) {
        // Something thrown that is not a std::exception has no message or cause to read, so the
        // chain ends here.
        out += "kind: unknown\nmessage: \n";
    }
}

// An earlier outcome of the self-check goes: the file, or a link itself (never what it points to);
// a folder of that name stays.
void remove_earlier_outcome(const std::filesystem::path& file) {
    std::error_code ignored;
    // symlink_status does not follow links, so a link to a folder is removed as a link. A missing
    // file is no error here.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(file, ignored)))
        std::filesystem::remove(file, ignored);
}

// The source tree whose design a developer build serves when the packaged one is missing.
std::optional<std::filesystem::path> developer_source_root() {
#ifdef LUMAREST_DEVELOPER_SOURCE_ROOT
    return path_from_utf8(LUMAREST_DEVELOPER_SOURCE_ROOT);
#else
    return std::nullopt;
#endif
}

}  // namespace

std::string describe_failure(const std::exception_ptr& error) {
    std::string out;
    describe_into(out, error, 0);
    return out;
}

std::string startup_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RuntimeError& e) {
        return e.what();
    } catch (...) {
        return STARTUP_FAILED_TEXT;
    }
}

int report_self_check_failure(const std::filesystem::path& output, const std::exception_ptr& error,
                              const std::string& call_chain) {
    try {
        replace_file(failure_file_for(output), describe_failure(error) + "call chain: " + call_chain + "\n");
    } catch (...) {
        // Nothing more can be reported; the status still says it failed.
    }
    // Runs even when the failure file could not be written, so that an old report is not taken for
    // this run's result.
    remove_earlier_outcome(output);
    return 1;
}

int run_self_check(const std::filesystem::path& output, SelfCheckParts parts) {
    try {
        check(output, std::move(parts));
    } catch (...) {
        return report_self_check_failure(output, std::current_exception(), "main -> run_self_check -> check");
    }
    remove_earlier_outcome(failure_file_for(output));
    return 0;
}

int run_operator_window(const std::filesystem::path& root, const DesignFolder& assets, const ErrorDialog& show_error) {
    // QPointer turns null if the window is destroyed elsewhere, which makes the delete at the end
    // harmless in either case.
    QPointer<MainWindow> window = new MainWindow();
    int status = 0;
    try {
        std::filesystem::create_directories(root);
        // Declared before the App, so it is destroyed after it: the instance stays locked until
        // the App is gone.
        InstanceLock lock = acquire_instance(root);
        // The design folder is looked up inside the try, so a missing one ends in the dialog as
        // well.
        App app(window, root, assets());
        window->show();
        status = QApplication::exec();
    } catch (...) {
        // The try block has been unwound by now, so the App and the instance lock are already gone
        // while the dialog is open.
        show_error(STARTUP_DIALOG_TITLE, startup_error_text(std::current_exception()));
    }
    delete window.data();
    return status;
}

int run_program(int argc, char** argv) {
    const std::vector<std::filesystem::path> arguments = command_line_arguments(argc, argv);
    // Asked before Qt starts, which would abort the process without a display.
    const std::optional<std::string> no_display = missing_display(argc, argv);
    if (is_self_check(arguments)) {
        if (no_display)
            return report_self_check_failure(arguments[1], std::make_exception_ptr(RuntimeError(*no_display)),
                                             "main -> run_program -> missing_display");
        QApplication qt(argc, argv);
        display_check_done();
        return run_self_check(arguments[1]);
    }
    if (no_display) {
        std::fprintf(stderr, "%s (%s)\n", NO_DISPLAY_TEXT, no_display->c_str());
        return 1;
    }

    QApplication qt(argc, argv);
    // Must follow the QApplication: the connection held by the check has to overlap with Qt's own.
    display_check_done();
    // Only defined here and called later by run_operator_window; applicationDirPath needs the
    // QApplication constructed above.
    const auto assets = [] {
        const auto executable_dir = path_from_utf8(QCoreApplication::applicationDirPath().toStdString());
        return builtin_design_folder(executable_dir, running_platform(), developer_source_root());
    };
    return run_operator_window(application_root(), assets, [](const std::string& title, const std::string& text) {
        QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    });
}

}  // namespace lumarest
