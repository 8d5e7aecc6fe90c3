#include "lib.h"

int main() {
    quillet::run();
    return 0;
}
