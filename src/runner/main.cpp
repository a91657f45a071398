/*
 * Hands the command line to runCalvoro() and returns its exit code.
 */
#include "runner/runner.h"

int main(int argc, char** argv) {
    return calvoro::runCalvoro(argc, argv);
}
