#pragma once
// Helpers shared by the library's own sources.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvex_logs::detail {

// Compact JSON with invalid UTF-8 replaced instead of thrown on.
template <typename Json>
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

// The system's text for an errno value ("Permission denied").
std::string errno_text(int err);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);

} // namespace corvex_logs::detail

namespace corvex_logs::detail {

// Deepest nesting of lists and objects the library reads or writes. Deeper values are refused: every
// walk over a value (redaction, writing) recurses once per level.
inline constexpr std::size_t kMaxNesting = 128;

// Whether JSON text nests lists and objects deeper than kMaxNesting (a scan that ignores strings).
bool text_nesting_exceeds(std::string_view json_text);

// Whether a value nests lists and objects deeper than kMaxNesting.
bool value_nesting_exceeds(const nlohmann::json& value);

} // namespace corvex_logs::detail
