/*
 * Supplies an empty asset list, so a loop over all() runs zero times.
 */
#include "platform/assets.h"

namespace quillet::assets {
std::span<const Asset> all() { return {}; }
} // namespace quillet::assets
