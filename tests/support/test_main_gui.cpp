// Test entry point for widget tests; CI runs them on the offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include "core/qt_process_settings.h"

// Qt and the system libraries keep some allocations until exit: the leak check leaves out those that
// tests/lsan.supp names, also when a test program is started by hand.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" LUMAREST_LSAN_SUPPRESSIONS;
}

int main(int argc, char** argv) {
    lumarest::apply_qt_process_settings();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
