/*
 * Passes the command line to run_program() and returns its status.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
    return lumarest::run_program(argc, argv);
}
