/*
 * Chooses between the self-check and the operator window and turns failures of either into
 * something readable. run_program creates the QApplication, reads the arguments and calls one of
 * the two. A failed self-check writes its exception chain to a file beside the report, while the
 * window mode shows a short text in a dialog.
 */
#include "startup.h"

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
#include "selfcheck/self_check.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace lumarest {

// A missing path or an extra argument gives false, and run_program then opens the window.
bool is_self_check(const std::vector<std::string>& arguments) {
    return arguments.size() == 2 && arguments[0] == "--self-check";
}

std::filesystem::path failure_file_for(const std::filesystem::path& output) {
    std::filesystem::path failure = output;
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
        // __cxa_demangle allocates the name with malloc, so it is copied and freed here.
        std::free(demangled);
        return name;
    }
#endif
    return type.name();
}

// Rethrows the error to learn its type, appends its kind and message, then calls itself for the
// nested cause. An outer error with one cause gives a "kind:" block followed by a "caused by:"
// block.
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
            // Throws only when e carries a nested exception; otherwise it does nothing and the
            // recursion ends.
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_into(out, std::current_exception(), depth + 1);
        }
    } catch (...) {
        out += "kind: unknown\nmessage: \n";
    }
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
        // The refusal from acquire_instance is a RuntimeError, so the already-running text reaches
        // the operator unchanged.
        return e.what();
    } catch (...) {
        return STARTUP_FAILED_TEXT;
    }
}

int run_self_check(const std::filesystem::path& output) {
    try {
        check(output);
        return 0;
    } catch (...) {
        // Writing the failure file can fail too; the inner try keeps that from replacing the
        // return value of 1.
        try {
            std::string text = describe_failure(std::current_exception());
            text += "call chain: main -> run_self_check -> check\n";
            replace_file(failure_file_for(output), text);
        } catch (...) {
            // Nothing more can be reported; the status still says it failed.
        }
        return 1;
    }
}

int run_operator_window(const std::filesystem::path& root, const std::filesystem::path& assets,
                        const ErrorDialog& show_error) {
    // The QPointer becomes null if the window is destroyed elsewhere, and the delete at the end
    // then does nothing.
    QPointer<MainWindow> window = new MainWindow();
    int status = 0;
    try {
        std::filesystem::create_directories(root);
        // Taken before App is built, so a second copy stops before it starts any work. Being
        // declared first, the lock is also released last, after App is destroyed. Both are gone
        // before a dialog is shown or the window is deleted.
        InstanceLock lock = acquire_instance(root);
        App app(window, root, assets);
        window->show();
        status = QApplication::exec();
    } catch (...) {
        show_error(STARTUP_DIALOG_TITLE, startup_error_text(std::current_exception()));
    }
    delete window.data();
    return status;
}

int run_program(int argc, char** argv) {
    // Must come first: the argument list, the application folder and the widgets below rely on it.
    QApplication qt(argc, argv);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    // Starts at 1 to skip the program name. toStdString yields UTF-8, which path_from_utf8
    // expects.
    for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
    if (is_self_check(arguments)) return run_self_check(path_from_utf8(arguments[1]));

    const auto executable_dir = path_from_utf8(QCoreApplication::applicationDirPath().toStdString());
    const auto assets = builtin_design_folder(executable_dir, running_platform(), path_from_utf8(LUMAREST_SOURCE_ROOT));
    return run_operator_window(application_root(), assets, [](const std::string& title, const std::string& text) {
        QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(text));
    });
}

}  // namespace lumarest
