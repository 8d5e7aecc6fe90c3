#pragma once
// The host's one UTF-8 walker, and the checks built on it for text that crosses into JSON: paths, error
// texts and names from the system are bytes, and the page only ever receives well-formed UTF-8.
//
// Every place that decodes UTF-8 steps through it with `utf8_step`, so that "well-formed" means one
// thing everywhere: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillet {

// One step through UTF-8 text.
struct Utf8Step {
    char32_t code_point = 0; // the decoded character; 0 when `valid` is false
    // Bytes the step covers: the whole sequence when valid; for a malformed one, its longest prefix
    // that could still begin a well-formed sequence (at least one byte), the span the web's decoder
    // turns into one U+FFFD.
    std::size_t length = 1;
    bool valid = false;
};

// Decodes the sequence that starts at byte `i` (which must be inside `text`).
inline Utf8Step utf8_step(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80)
        return {b0, 1, true};
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            lower = 0xA0; // overlong
        else if (b0 == 0xED)
            upper = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            lower = 0x90; // overlong
        else if (b0 == 0xF4)
            upper = 0x8F; // above U+10FFFF
    } else {
        return {0, 1, false};
    }
    std::size_t j = i + 1;
    for (std::size_t seen = 0; seen < needed; ++seen, ++j) {
        if (j >= text.size())
            return {0, j - i, false};
        const auto b = static_cast<unsigned char>(text[j]);
        if (b < lower || b > upper)
            return {0, j - i, false};
        cp = (cp << 6) | (b & 0x3Fu);
        lower = 0x80;
        upper = 0xBF;
    }
    return {cp, j - i, true};
}

// The first index at or after `i` that does not hold an ASCII byte (or the size). Whole documents pass
// through the walkers, so runs of ASCII are stepped over eight bytes at a time.
inline std::size_t ascii_run_end(std::string_view text, std::size_t i) {
    while (i + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        i += 8;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

// The start of the sequence that byte `i` belongs to: `i` itself, or up to three continuation bytes
// back. For cutting text at a character boundary.
inline std::size_t utf8_sequence_start(std::string_view text, std::size_t i) {
    std::size_t start = i;
    while (start > 0 && i - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    return start;
}

// `text` when it has at most `max_bytes` bytes, else its longest prefix of whole sequences within that
// many bytes followed by "…": what an error message echoes of a value the caller sent.
std::string utf8_cut(std::string_view text, std::size_t max_bytes);

// How many bytes of a caller's own value an error message echoes at most.
inline constexpr std::size_t kEchoedTextLimit = 200;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes Unicode White_Space from both ends of a UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);
// Removes Unicode White_Space from the start only.
std::string_view trim_leading_unicode_whitespace(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view text);

// `text` itself when it is well-formed, else with the malformed bytes replaced.
std::string utf8_safe(std::string text);

} // namespace quillet
