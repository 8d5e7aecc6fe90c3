#pragma once
// UTF-8 checks for text that crosses into JSON: paths, error texts and names from the system are bytes,
// and the page only ever receives well-formed UTF-8.

#include <string>
#include <string_view>

namespace quillet {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view text);

// `text` itself when it is well-formed, else with the malformed bytes replaced.
std::string utf8_safe(std::string text);

} // namespace quillet
