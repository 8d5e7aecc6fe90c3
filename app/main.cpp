/*
 * Hands the whole run to quillet::run(); when that returns, the exit status is 0.
 */
#include "startup/run.h"

int main() {
    quillet::run();
    return 0;
}
