/*
 * Encodes, checks, repairs, cuts and trims UTF-8 text, relying on the header's utf8_step for what
 * counts as well-formed. The trimming functions return views into the caller's bytes, so that text
 * must outlive the result.
 */
#include "base/utf8.h"

namespace quillet {

// The caller must pass a scalar value, as surrogates and the upper limit are not checked. Each
// continuation byte carries six bits: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    // ASCII runs are skipped first, so utf8_step only sees bytes of 0x80 and above.
    for (std::size_t i = ascii_run_end(text, 0); i < text.size(); i = ascii_run_end(text, i)) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8_step(text, i);
        if (!step.valid) {
            // Each stray byte becomes a replacement of its own.
            out += "\xEF\xBF\xBD";
            // Moves one byte, not step.length: a text ending in the cut-off pair E2 82 gets two
            // replacements, though the step covers both bytes.
            ++i;
        } else {
            out.append(text.substr(i, step.length));
            i += step.length;
        }
    }
    return out;
}

std::string utf8_safe(std::string text) {
    if (is_valid_utf8(text))
        return text;
    return utf8_replace_invalid(text);
}

std::string utf8_cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return std::string(text);
    // Byte max_bytes is the first one that does not fit, and going back to its sequence's start
    // drops a split character whole. Cutting "aéb" at 2 lands inside the é and keeps "a". The
    // ellipsis comes on top of max_bytes.
    std::string out(text.substr(0, utf8_sequence_start(text, max_bytes)));
    out += "\u2026";
    return out;
}

namespace {
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
    const Utf8Step step = utf8_step(text, i);
    length = step.length;
    return step.valid && is_unicode_white_space(step.code_point);
}
} // namespace

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
    std::size_t len = 0;
    while (!text.empty() && white_space_at(text, 0, len))
        text.remove_prefix(len);
    return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    text = trim_leading_unicode_whitespace(text);
    while (!text.empty()) {
        const std::size_t start = utf8_sequence_start(text, text.size() - 1);
        std::size_t len = 0;
        // The sequence found must also reach the end of the text. For the bytes 20 80 the walk
        // back finds a space of length 1, but the stray 80 follows it, so nothing is trimmed.
        if (!white_space_at(text, start, len) || start + len != text.size())
            break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace quillet
