#pragma once
// Text encodings under the names and labels that web pages use (the front end passes these names back
// as labels when it saves), with detection for files that are not valid UTF-8. The label table is our
// own: the converter library's alias names differ from the web's.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class EncodingKind {
    utf8,
    utf16le,
    utf16be,
    replacement, // encodings that must never be decoded (stateful ones that smuggle markup)
    single_byte, // decoded and encoded through a 128-entry table for the upper half
    multi_byte,  // East Asian: the web's own decoders and index tables (cjk_encodings.h)
};

struct TextEncoding {
    std::string_view name; // the web name: "UTF-8", "windows-1252", "Shift_JIS", ...
    EncodingKind kind;
    std::string_view converter; // ICU converter name (single-byte tables are built from it), or empty
};

// The web's "get an encoding": ASCII white space trimmed, labels matched without regard to ASCII case.
const TextEncoding* encoding_for_label(std::string_view label);

// The encoding to decode with for a detector's answer. Answers that name no web encoding, and answers
// that the web maps to "replacement" (ISO-2022-KR, ISO-2022-CN, HZ-GB-2312, ...), give windows-1252:
// decoding those as "replacement" would turn the whole file into one U+FFFD.
const TextEncoding& encoding_for_detector_answer(std::string_view answer);
// The same, but none where that answer names no encoding to decode with.
const TextEncoding* detector_encoding(std::string_view answer);

const TextEncoding& utf8_encoding();
const TextEncoding& windows1252_encoding();

// A copy with the letters A-Z lowered and every other byte kept.
std::string ascii_lowercase(std::string_view text);

struct DecodedText {
    std::string text;          // UTF-8
    std::string_view encoding; // the web name of the encoding decoded from
    bool lossy = false;        // at least one malformed sequence became U+FFFD
};

// Decodes with the given encoding, each malformed sequence becoming U+FFFD. No byte-order mark is
// looked at. "replacement" decodes as the web does: one U+FFFD for any non-empty input.
DecodedText decode_text(const TextEncoding& encoding, std::string_view bytes);

// The whole reading rule: 7-bit text with ISO-2022-JP's escapes is ISO-2022-JP; other valid UTF-8
// stands as it is (a byte-order mark included); otherwise the detector guesses, a byte-order mark
// overrides the guess and is dropped, and the rest is decoded. A guess that is none or that does not
// decode cleanly yields to the East Asian encoding that does and reads most like its language.
DecodedText detect_and_decode(std::string bytes);

// The detector's raw answer for the bytes (empty when it has none).
std::string detect_charset(std::string_view bytes);

// Encodes UTF-8 text, or none when a character has no representation in the encoding (or the text is
// not valid UTF-8). Only single-byte and multi-byte encodings are accepted here.
std::optional<std::string> encode_text(const TextEncoding& encoding, std::string_view utf8);

} // namespace quillet
