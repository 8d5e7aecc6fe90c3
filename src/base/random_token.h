#pragma once
// Unguessable tokens from the system's random source.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// `prefix` followed by 32 lower-case hex digits of 16 random bytes; none when the random source cannot
// be set up.
std::optional<std::string> random_hex_token(std::string_view prefix = {});

} // namespace quillet
