#include "internal.h"

namespace corvex_logs::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence at s[i], or 0 when it is ill-formed; `bad` is then the length of
// its maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        else if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90; // overlong
        else if (c == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return len;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t copied = 0; // bytes of `bytes` already moved to `out`
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        if (const auto len = sequence_length(bytes, i, bad); len != 0) {
            i += len;
            continue;
        }
        if (out.empty())
            out.reserve(bytes.size() + 16);
        out.append(bytes.substr(copied, i - copied));
        out.append(kReplacement);
        i += bad;
        copied = i;
    }
    if (copied == 0)
        return std::string(bytes);
    out.append(bytes.substr(copied));
    return out;
}

} // namespace corvex_logs::detail
