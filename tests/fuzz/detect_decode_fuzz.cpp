// Detection and decoding of arbitrary bytes: the answer is always well-formed UTF-8 under a web
// encoding name that is never "replacement", and valid UTF-8 input comes back unchanged (unless it is
// 7-bit Japanese text in ISO-2022-JP).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "documents/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quillet::DecodedText d = quillet::detect_and_decode(std::string(bytes));
    if (!quillet::is_valid_utf8(d.text) || d.encoding.empty() || d.encoding == "replacement")
        std::abort();
    // Valid UTF-8 comes back unchanged, except 7-bit ISO-2022-JP, which must then decode cleanly to
    // Japanese text (escapes around nothing would vanish and be lost on the next save).
    if (quillet::is_valid_utf8(bytes)) {
        if (d.encoding != "ISO-2022-JP" ? d.text != bytes || d.lossy
                                        : d.lossy || std::none_of(d.text.begin(), d.text.end(), [](char c) {
                                              return static_cast<unsigned char>(c) >= 0x80;
                                          }))
            std::abort();
    }
    // Whatever was decoded with a legacy encoding and not lossy encodes back to the same bytes in
    // that encoding's own terms (round trip through the encoder).
    if (const quillet::TextEncoding* enc = quillet::encoding_for_label(d.encoding)) {
        if (enc->kind == quillet::EncodingKind::single_byte && !d.lossy) {
            auto again = quillet::encode_text(*enc, d.text);
            if (!again || *again != bytes)
                std::abort();
        }
    }
    return 0;
}
