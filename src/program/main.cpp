/*
 * Announces the running copy and applies Qt's process settings before run_program constructs the
 * QApplication.
 */
#include "core/qt_process_settings.h"
#include "program/running_copy.h"
#include "program/startup.h"

int main(int argc, char** argv) {
    lumarest::announce_running_copy();
    lumarest::apply_qt_process_settings();
    return lumarest::run_program(argc, argv);
}
