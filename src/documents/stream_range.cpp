/*
 * Turns a Range header's text into inclusive offsets that lie within the file, or into nothing, by
 * splitting it at the dash and reading each side as a number.
 */
#include "documents/stream.h"

#include <algorithm>
#include <cstdint>

// The Range parser stands alone so that it can be fuzzed without the rest of the host.

namespace quillet {

namespace {

// Digits with at most one leading "+", no sign or space otherwise, no overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests n * 10 + digit before computing it, as the result could wrap: 18446744073709551615
        // passes, one more is refused.
        if (n > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

} // namespace

std::optional<ByteRange> parse_range_header(std::string_view value, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!value.starts_with(unit))
        return std::nullopt;
    std::string_view set = value.substr(unit.size());
    // An empty file has no last byte, and size - 1 below would wrap.
    if (set.find(',') != std::string_view::npos || size == 0)
        return std::nullopt;
    std::size_t dash = set.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view first_part = set.substr(0, dash);
    std::string_view second_part = set.substr(dash + 1);
    // "bytes=-500" asks for the last 500 bytes: 1500 to 1999 of 2000, or 0 to 299 of a 300-byte
    // file.
    if (first_part.empty()) {
        auto count = parse_number(second_part);
        if (!count || *count == 0)
            return std::nullopt;
        return ByteRange{*count > size ? 0 : size - *count, size - 1};
    }
    auto first = parse_number(first_part);
    if (!first || *first >= size)
        return std::nullopt;
    // "bytes=400-" and "bytes=400-900" both end at 499 in a 500-byte file.
    std::uint64_t last = size - 1;
    if (!second_part.empty()) {
        auto second = parse_number(second_part);
        if (!second)
            return std::nullopt;
        last = std::min(last, *second);
    }
    if (*first > last)
        return std::nullopt;
    return ByteRange{*first, last};
}

} // namespace quillet
