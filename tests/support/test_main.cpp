// Test entry point for code that needs a Qt core application (timers, sockets, event loops).
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/qt_process_settings.h"

// Qt and the system libraries keep some allocations until exit; only real errors should fail a test.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    lumarest::apply_qt_process_settings();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
