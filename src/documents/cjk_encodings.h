#pragma once
// The East Asian multi-byte encodings exactly as the web's Encoding Standard defines them, with its own
// index tables. General converter libraries differ from it in places (Big5's Hong Kong characters put
// in the private use area, the Korean extension missing), and a file must read here as it reads in a
// browser.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class CjkEncoding { gbk, gb18030, big5, euc_jp, iso_2022_jp, shift_jis, euc_kr };

// The encoding of a web encoding name ("GBK", "Big5", "Shift_JIS", ...), or none.
std::optional<CjkEncoding> cjk_encoding_named(std::string_view web_name);

struct CjkDecoded {
    std::string text;       // UTF-8
    std::size_t errors = 0; // malformed sequences, each shown as U+FFFD
    bool stopped = false;   // decoding stopped at the first error, as asked
};

// Decodes in replacement mode, or stops at the first malformed sequence when `stop_at_error`.
CjkDecoded cjk_decode(CjkEncoding encoding, std::string_view bytes, bool stop_at_error = false);

// Encodes UTF-8 text, or none when a character has no representation (or the text is not UTF-8).
std::optional<std::string> cjk_encode(CjkEncoding encoding, std::string_view utf8);

} // namespace quillet
