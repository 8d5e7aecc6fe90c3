#include "lib.h"

namespace quillet {

void run() {}

} // namespace quillet
