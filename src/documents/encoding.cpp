/*
 * Turns bytes in a web encoding into UTF-8 text and back, and guesses the encoding when nobody has
 * named it. One constant table of encodings is the shared ground: label lookup hands out pointers
 * into it, and decode_text and encode_text branch on the kind of the row they are given.
 * Single-byte rows go through lookup tables built on first use, multi-byte rows through the CJK
 * decoders, and UTF-8 and UTF-16 are decoded here by hand. For unnamed input, detect_and_decode
 * tries cheap certainties first, then byte order marks, the statistical detector, and a contest
 * between East Asian encodings.
 */
#include "documents/encoding.h"
#include "base/utf8.h"
#include "documents/cjk_encodings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <uchardet.h>
#include <unicode/ucnv.h>

namespace quillet {

namespace {

// The encoding's third value is the ICU converter name, which build_single_byte_table opens to
// fill its table. It is empty for ISO-8859-16 and x-user-defined, whose tables are filled without
// ICU.
struct EncodingRow {
    TextEncoding encoding;
    std::string_view labels; // space-separated, lower case
};

// The web's encodings and every label it accepts for them.
constexpr std::array kEncodings{
    EncodingRow{{"UTF-8", EncodingKind::utf8, ""},
                "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    EncodingRow{{"IBM866", EncodingKind::single_byte, "ibm-866_P100-1995"}, "866 cp866 csibm866 ibm866"},
    EncodingRow{{"ISO-8859-2", EncodingKind::single_byte, "ibm-912_P100-1995"},
                "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    EncodingRow{{"ISO-8859-3", EncodingKind::single_byte, "ibm-913_P100-2000"},
                "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    EncodingRow{{"ISO-8859-4", EncodingKind::single_byte, "ibm-914_P100-1995"},
                "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    EncodingRow{
        {"ISO-8859-5", EncodingKind::single_byte, "ibm-915_P100-1995"},
        "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    EncodingRow{{"ISO-8859-6", EncodingKind::single_byte, "ibm-1089_P100-1995"},
                "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
                "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    EncodingRow{{"ISO-8859-7", EncodingKind::single_byte, "ibm-9005_X110-2007"},
                "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
                "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    EncodingRow{{"ISO-8859-8", EncodingKind::single_byte, "ibm-5012_P100-1999"},
                "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
                "iso_8859-8 iso_8859-8:1988 visual"},
    EncodingRow{{"ISO-8859-8-I", EncodingKind::single_byte, "ibm-5012_P100-1999"},
                "csiso88598i iso-8859-8-i logical"},
    EncodingRow{{"ISO-8859-10", EncodingKind::single_byte, "iso-8859_10-1998"},
                "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    EncodingRow{{"ISO-8859-13", EncodingKind::single_byte, "ibm-921_P100-1995"},
                "iso-8859-13 iso8859-13 iso885913"},
    EncodingRow{{"ISO-8859-14", EncodingKind::single_byte, "iso-8859_14-1998"},
                "iso-8859-14 iso8859-14 iso885914"},
    EncodingRow{{"ISO-8859-15", EncodingKind::single_byte, "ibm-923_P100-1998"},
                "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    EncodingRow{{"ISO-8859-16", EncodingKind::single_byte, ""}, "iso-8859-16"},
    EncodingRow{{"KOI8-R", EncodingKind::single_byte, "ibm-878_P100-1996"}, "cskoi8r koi koi8 koi8-r koi8_r"},
    EncodingRow{{"KOI8-U", EncodingKind::single_byte, "ibm-1168_P100-2002"}, "koi8-ru koi8-u"},
    EncodingRow{{"macintosh", EncodingKind::single_byte, "macos-0_2-10.2"},
                "csmacintosh mac macintosh x-mac-roman"},
    EncodingRow{{"windows-874", EncodingKind::single_byte, "windows-874-2000"},
                "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    EncodingRow{{"windows-1250", EncodingKind::single_byte, "ibm-5346_P100-1998"},
                "cp1250 windows-1250 x-cp1250"},
    EncodingRow{{"windows-1251", EncodingKind::single_byte, "ibm-5347_P100-1998"},
                "cp1251 windows-1251 x-cp1251"},
    EncodingRow{
        {"windows-1252", EncodingKind::single_byte, "ibm-5348_P100-1997"},
        "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
        "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    EncodingRow{{"windows-1253", EncodingKind::single_byte, "ibm-5349_P100-1998"},
                "cp1253 windows-1253 x-cp1253"},
    EncodingRow{{"windows-1254", EncodingKind::single_byte, "ibm-5350_P100-1998"},
                "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
                "latin5 windows-1254 x-cp1254"},
    EncodingRow{{"windows-1255", EncodingKind::single_byte, "ibm-9447_P100-2002"},
                "cp1255 windows-1255 x-cp1255"},
    EncodingRow{{"windows-1256", EncodingKind::single_byte, "ibm-9448_X100-2005"},
                "cp1256 windows-1256 x-cp1256"},
    EncodingRow{{"windows-1257", EncodingKind::single_byte, "ibm-9449_P100-2002"},
                "cp1257 windows-1257 x-cp1257"},
    EncodingRow{{"windows-1258", EncodingKind::single_byte, "ibm-5354_P100-1998"},
                "cp1258 windows-1258 x-cp1258"},
    EncodingRow{{"x-mac-cyrillic", EncodingKind::single_byte, "macos-7_3-10.2"},
                "x-mac-cyrillic x-mac-ukrainian"},
    // GBK decodes as gb18030 does; it differs only in what it can encode.
    EncodingRow{{"GBK", EncodingKind::multi_byte, "windows-936-2000"},
                "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    EncodingRow{{"gb18030", EncodingKind::multi_byte, "gb18030"}, "gb18030"},
    EncodingRow{{"Big5", EncodingKind::multi_byte, "ibm-1375_P100-2008"},
                "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    EncodingRow{{"EUC-JP", EncodingKind::multi_byte, "euc-jp-2007"}, "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    EncodingRow{{"ISO-2022-JP", EncodingKind::multi_byte, "ISO_2022,locale=ja,version=0"},
                "csiso2022jp iso-2022-jp"},
    EncodingRow{{"Shift_JIS", EncodingKind::multi_byte, "ibm-943_P15A-2003"},
                "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    EncodingRow{
        {"EUC-KR", EncodingKind::multi_byte, "windows-949-2000"},
        "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
        "windows-949"},
    EncodingRow{{"replacement", EncodingKind::replacement, ""},
                "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    EncodingRow{{"UTF-16BE", EncodingKind::utf16be, ""}, "unicodefffe utf-16be"},
    EncodingRow{{"UTF-16LE", EncodingKind::utf16le, ""},
                "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    EncodingRow{{"x-user-defined", EncodingKind::single_byte, ""}, "x-user-defined"},
};

// Positions of two rows in kEncodings. A row added or removed ahead of windows-1252 shifts its
// index, and the static_assert below then stops the build until the number is corrected.
constexpr std::size_t kUtf8Index = 0;
constexpr std::size_t kWindows1252Index = 21;
static_assert(kEncodings[kWindows1252Index].encoding.name == "windows-1252");

// Detector answers that are no web label but name a web encoding.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDetectorAliases{{
    {"mac-cyrillic", "x-mac-cyrillic"},
    {"uhc", "euc-kr"},
    {"cp949", "euc-kr"},
    {"cp936", "gbk"},
}};

constexpr char32_t kReplacementChar = 0xFFFD;
// Both this and kMalformed lie above U+10FFFF, the last Unicode code point, so neither can be
// confused with a decoded character.
constexpr char32_t kUnmapped = 0xFFFFFFFF;
constexpr char32_t kMalformed = 0xFFFFFFFE; // what walk_utf8 hands on for a malformed sequence

// Finds a row by address, not by name, so the argument has to be a reference into kEncodings
// itself. A copy of a TextEncoding matches nothing and gives kEncodings.size(), which is past the
// end of the arrays that single_byte_table indexes with the result.
std::size_t index_of(const TextEncoding& e) {
    for (std::size_t i = 0; i < kEncodings.size(); ++i)
        if (&kEncodings[i].encoding == &e)
            return i;
    return kEncodings.size();
}

// Vertical tab is left out, so a label padded with one is not trimmed and finds no row.
bool is_ascii_whitespace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Steps through UTF-8 the way the web's decoder does: a malformed sequence is its longest valid
// prefix, and `on_char` receives kMalformed for it. Answers false at the first error when `stop_on_error`.
template <typename OnChar>
bool walk_utf8(std::string_view bytes, bool stop_on_error, OnChar&& on_char) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are the common case.
        for (const std::size_t end = ascii_run_end(bytes, i); i < end; ++i)
            on_char(static_cast<char32_t>(static_cast<unsigned char>(bytes[i])));
        if (i >= bytes.size())
            break;
        // With E3 81 41, the first two bytes are a valid start of a three-byte sequence that 41
        // cannot finish. They make one step of length 2 and one kMalformed, and 41 is then read as
        // the letter A.
        const Utf8Step step = utf8_step(bytes, i);
        if (!step.valid && stop_on_error)
            return false;
        on_char(step.valid ? step.code_point : kMalformed);
        i += step.length; // after a malformed prefix, the offending byte starts the next step
    }
    return true;
}

// Malformed input reaches the callback as kMalformed rather than as U+FFFD, so a genuine U+FFFD in
// the file is kept without marking the text lossy.
DecodedText decode_utf8(std::string_view bytes, std::string_view name) {
    DecodedText out;
    out.encoding = name;
    out.text.reserve(bytes.size());
    walk_utf8(bytes, false, [&](char32_t cp) {
        if (cp == kMalformed) {
            out.lossy = true;
            cp = kReplacementChar;
        }
        append_utf8(out.text, cp);
    });
    return out;
}

// Joins byte pairs into code units and surrogate pairs into code points. A high surrogate waits in
// `lead` until the next unit shows whether it has a partner; zero means none is waiting, which is
// unambiguous because a lead is at least 0xD800.
DecodedText decode_utf16(std::string_view bytes, bool little_endian, std::string_view name) {
    DecodedText out;
    out.encoding = name;
    out.text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    char32_t lead = 0;
    // Comparing i + 1 with n, rather than i with n - 1, keeps empty input from wrapping round to a
    // huge unsigned bound. It also leaves an odd last byte unread, to be handled after the loop.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        char32_t cu = little_endian ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
        if (lead != 0) {
            if (cu >= 0xDC00 && cu <= 0xDFFF) {
                // Each surrogate carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
                // 0x200, which is U+1F600.
                append_utf8(out.text, 0x10000 + ((lead - 0xD800) << 10) + (cu - 0xDC00));
                lead = 0;
                continue;
            }
            // The waiting lead had no partner and becomes one U+FFFD. The current unit is not
            // consumed with it: it falls through to the tests below, where it may be an ordinary
            // character or a new lead.
            lead = 0;
            append_utf8(out.text, kReplacementChar);
            out.lossy = true;
        }
        if (cu >= 0xD800 && cu <= 0xDBFF) {
            lead = cu;
        } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
            append_utf8(out.text, kReplacementChar);
            out.lossy = true;
        } else {
            append_utf8(out.text, cu);
        }
    }
    // A lead still waiting and an odd trailing byte are both a truncated end, and if both occur
    // they share a single U+FFFD.
    if (lead != 0 || n % 2 != 0) {
        append_utf8(out.text, kReplacementChar);
        out.lossy = true;
    }
    return out;
}

// ---- single-byte encodings: the upper half as a table, the lower half is always ASCII ----

struct SingleByteTable {
    // Indexed by byte minus 0x80. Bytes without a character hold kUnmapped once the table is
    // built; zero is only the state before that.
    std::array<char32_t, 128> upper{};
    // From code point back to byte, for the upper half only. ASCII is never looked up here,
    // because encode_single_byte copies it straight through.
    std::unordered_map<char32_t, unsigned char> reverse;
};

// Entry i belongs to byte 0xA0 + i, so byte 0xA4 reads as entry 4, U+20AC. The 32 bytes below 0xA0
// are not listed, since build_single_byte_table maps them to the C1 controls of the same value.
constexpr std::array<char16_t, 96> kIso885916Upper{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

// Fills both directions of a table that is still empty; single_byte_table sees to it that this
// runs once for each encoding. If ICU cannot open the converter, the bytes it would have supplied
// stay unmapped and decode to U+FFFD instead of failing the call.
void build_single_byte_table(const TextEncoding& enc, SingleByteTable& t) {
    t.upper.fill(kUnmapped);
    if (enc.name == "x-user-defined") {
        // Bytes 0x80 to 0xFF go to U+F780 to U+F7FF in the private use area, so each byte survives
        // a round trip.
        for (std::size_t i = 0; i < 128; ++i)
            t.upper[i] = static_cast<char32_t>(0xF780 + i);
    } else if (enc.name == "ISO-8859-16") {
        for (std::size_t i = 0; i < 32; ++i)
            t.upper[i] = static_cast<char32_t>(0x80 + i);
        for (std::size_t i = 0; i < 96; ++i)
            t.upper[32 + i] = kIso885916Upper[i];
    } else {
        UErrorCode err = U_ZERO_ERROR;
        std::string name(enc.converter);
        UConverter* cnv = ucnv_open(name.c_str(), &err);
        if (U_SUCCESS(err)) {
            // ICU's default is to substitute a replacement character for a byte it cannot map. The
            // stop callback turns that into an error, so the byte remains kUnmapped and is later
            // counted as lossy.
            ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
            for (std::size_t i = 0; i < 128; ++i) {
                char byte = static_cast<char>(0x80 + i);
                const char* src = &byte;
                UChar buf[4];
                UChar* dst = buf;
                // ICU functions return at once when handed a failed status, so the error of one
                // undefined byte has to be cleared here or every later byte would fail too. The
                // reset likewise drops converter state left by the previous byte.
                err = U_ZERO_ERROR;
                ucnv_reset(cnv);
                ucnv_toUnicode(cnv, &dst, buf + 4, &src, &byte + 1, nullptr, true, &err);
                // Exactly one UTF-16 unit must come out. A byte that yields nothing or several
                // units is treated as unmapped, because the table has room for one value per byte.
                if (U_SUCCESS(err) && dst == buf + 1)
                    t.upper[i] = buf[0];
            }
            ucnv_close(cnv);
        }
        // The web's windows code pages give each byte they leave undefined its C1 control.
        if (enc.name.starts_with("windows-"))
            for (std::size_t i = 0; i < 32; ++i)
                if (t.upper[i] == kUnmapped)
                    t.upper[i] = static_cast<char32_t>(0x80 + i);
    }
    // emplace keeps the first entry for a code point, so if two bytes read as the same character,
    // encoding uses the lower one.
    for (std::size_t i = 0; i < 128; ++i)
        if (t.upper[i] != kUnmapped)
            t.reverse.emplace(t.upper[i], static_cast<unsigned char>(0x80 + i));
}

// The call_once flag per row lets several threads ask for the same table at the same time: one
// builds it and the others wait. The tables are static, so the returned reference stays good after
// the call.
const SingleByteTable& single_byte_table(const TextEncoding& enc) {
    static std::array<std::once_flag, kEncodings.size()> once;
    static std::array<SingleByteTable, kEncodings.size()> tables;
    std::size_t i = index_of(enc);
    std::call_once(once[i], [&] { build_single_byte_table(enc, tables[i]); });
    return tables[i];
}

DecodedText decode_single_byte(const TextEncoding& enc, std::string_view bytes) {
    const SingleByteTable& t = single_byte_table(enc);
    DecodedText out;
    out.encoding = enc.name;
    // Upper-half characters take two or three bytes in UTF-8, so the result is often longer than
    // the input. The extra half is only a starting size, and the string still grows if needed.
    out.text.reserve(bytes.size() + bytes.size() / 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.text.push_back(c);
            continue;
        }
        char32_t cp = t.upper[b - 0x80];
        if (cp == kUnmapped) {
            cp = kReplacementChar;
            out.lossy = true;
        }
        append_utf8(out.text, cp);
    }
    return out;
}

// All or nothing: one malformed sequence or one character absent from the table gives none, never
// a partial string.
std::optional<std::string> encode_single_byte(const TextEncoding& enc, std::string_view utf8) {
    const SingleByteTable& t = single_byte_table(enc);
    std::string out;
    out.reserve(utf8.size());
    bool ok = true;
    bool valid = walk_utf8(utf8, true, [&](char32_t cp) {
        // The callback has no way to end walk_utf8, so after the first character that does not fit
        // it ignores the rest of the text.
        if (!ok)
            return;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            return;
        }
        auto it = t.reverse.find(cp);
        if (it == t.reverse.end())
            ok = false;
        else
            out.push_back(static_cast<char>(it->second));
    });
    if (!valid || !ok)
        return std::nullopt;
    return out;
}

// ---- multi-byte encodings: the web's own decoders and tables ----

CjkEncoding cjk_of(const TextEncoding& enc) {
    // Every multi-byte row of the table names one of these.
    return cjk_encoding_named(enc.name).value_or(CjkEncoding::gb18030);
}

DecodedText decode_multi_byte(const TextEncoding& enc, std::string_view bytes) {
    CjkDecoded d = cjk_decode(cjk_of(enc), bytes);
    DecodedText out;
    out.text = std::move(d.text);
    out.encoding = enc.name;
    out.lossy = d.errors > 0;
    return out;
}

std::optional<std::string> encode_multi_byte(const TextEncoding& enc, std::string_view utf8) {
    return cjk_encode(cjk_of(enc), utf8);
}

// The detector costs some 200 ns a byte, while a text's encoding shows in its non-ASCII bytes. So a
// large text is judged by the lines that hold such bytes (each cut to a few KiB), up to a budget;
// smaller texts are judged whole.
constexpr std::size_t kDetectorBudget = 512 * 1024;
constexpr std::size_t kDetectorLineReach = 2048;

// Collects the lines around non-ASCII bytes. The budget is tested before each piece, not within
// it, so the sample can run past it by one piece, at most 4097 bytes: 2048 back, 2048 forward and
// a closing byte.
std::string detector_sample(std::string_view bytes) {
    std::string sample;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && sample.size() < kDetectorBudget) {
        while (i < n && p[i] < 0x80)
            ++i;
        if (i == n)
            break;
        // With a non-ASCII byte at 5000, the search for the line start stops at 2952 at the
        // latest, and the search for its end at 7048. This bounds the work on files that have no
        // line breaks.
        std::size_t floor = i > kDetectorLineReach ? i - kDetectorLineReach : 0;
        std::size_t start = i;
        while (start > floor && p[start - 1] != '\n')
            --start;
        std::size_t end = i;
        std::size_t limit = std::min(n, i + kDetectorLineReach);
        while (end < limit && p[end] != '\n')
            ++end;
        if (end < n)
            ++end; // the line break belongs to the line
        sample.append(bytes.substr(start, end - start));
        // The byte at i is non-ASCII and so not a line break, which means end is always beyond i
        // and the outer loop moves forward.
        i = end;
    }
    return sample;
}

} // namespace

// Changes A to Z only and ignores the locale, so label matching gives the same answer everywhere
// and bytes of 0x80 and above pass through untouched.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const TextEncoding& utf8_encoding() {
    return kEncodings[kUtf8Index].encoding;
}
const TextEncoding& windows1252_encoding() {
    return kEncodings[kWindows1252Index].encoding;
}

// Trims and lowercases the label, then compares it with each whole entry of each row's list. A
// label with a space inside can never match, as the lists are split at spaces. The result points
// into kEncodings, or is null for an empty or unknown label; pass it on by reference, since
// single_byte_table finds its row by address.
const TextEncoding* encoding_for_label(std::string_view label) {
    while (!label.empty() && is_ascii_whitespace(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && is_ascii_whitespace(label.back()))
        label.remove_suffix(1);
    if (label.empty())
        return nullptr;
    std::string lower = ascii_lowercase(label);
    for (const EncodingRow& row : kEncodings) {
        std::string_view labels = row.labels;
        while (!labels.empty()) {
            std::size_t sp = labels.find(' ');
            if (labels.substr(0, sp) == lower)
                return &row.encoding;
            // find gives npos at the last label. Adding 1 to that would wrap to zero and start the
            // same list again, so the end is handled apart.
            labels = sp == std::string_view::npos ? std::string_view{} : labels.substr(sp + 1);
        }
    }
    return nullptr;
}

const TextEncoding* detector_encoding(std::string_view answer) {
    std::string lower = ascii_lowercase(answer);
    // Aliases come first because these names are not labels in the table and the ordinary lookup
    // would miss them.
    for (const auto& [alias, label] : kDetectorAliases)
        if (lower == alias)
            return encoding_for_label(label);
    const TextEncoding* enc = encoding_for_label(lower);
    // The replacement encoding turns a whole file into one U+FFFD, so as a guess it counts as no
    // answer.
    if (!enc || enc->kind == EncodingKind::replacement)
        return nullptr;
    return enc;
}

const TextEncoding& encoding_for_detector_answer(std::string_view answer) {
    const TextEncoding* enc = detector_encoding(answer);
    return enc ? *enc : windows1252_encoding();
}

DecodedText decode_text(const TextEncoding& encoding, std::string_view bytes) {
    switch (encoding.kind) {
    case EncodingKind::utf8:
        return decode_utf8(bytes, encoding.name);
    case EncodingKind::utf16le:
        return decode_utf16(bytes, true, encoding.name);
    case EncodingKind::utf16be:
        return decode_utf16(bytes, false, encoding.name);
    case EncodingKind::replacement: {
        DecodedText out;
        out.encoding = encoding.name;
        // Whatever the length of the input, the result is a single U+FFFD marked lossy; empty
        // input stays empty and is not lossy.
        if (!bytes.empty()) {
            append_utf8(out.text, kReplacementChar);
            out.lossy = true;
        }
        return out;
    }
    case EncodingKind::single_byte:
        return decode_single_byte(encoding, bytes);
    case EncodingKind::multi_byte:
        return decode_multi_byte(encoding, bytes);
    }
    return decode_single_byte(windows1252_encoding(), bytes);
}

// Gives the detector's name for the encoding, or an empty string when the detector cannot be
// created, fails on the data or has no answer. detector_encoding takes the empty string as no
// encoding.
std::string detect_charset(std::string_view bytes) {
    uchardet_t detector = uchardet_new();
    if (detector == nullptr)
        return {};
    std::string answer;
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(detector);
        // The name belongs to the detector, so it is copied into `answer` before uchardet_delete
        // frees it.
        if (const char* charset = uchardet_get_charset(detector))
            answer = charset;
    }
    uchardet_delete(detector);
    return answer;
}

namespace {

// 7-bit text that switches to JIS X 0208 with ISO-2022-JP's escapes is Japanese mail or old text, though
// every byte of it is also valid UTF-8. It is taken as such only when the escapes lead to Japanese text:
// escapes around nothing, or around ASCII alone, would vanish in decoding and be lost on the next save.
bool is_iso_2022_jp_text(std::string_view bytes) {
    if (bytes.find('\x1B') == std::string_view::npos)
        return false;
    if (bytes.find("\x1B$B") == std::string_view::npos && bytes.find("\x1B$@") == std::string_view::npos)
        return false;
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    // The strict decode comes last because the byte searches above rule out nearly all ordinary
    // text at much lower cost. Since the input is pure ASCII bytes at this point, non-ASCII output
    // can come only from the escapes.
    const CjkDecoded d = cjk_decode(CjkEncoding::iso_2022_jp, bytes, true);
    return d.errors == 0 && std::any_of(d.text.begin(), d.text.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Characters that carry most of running text in each East Asian language. A wrong guess among the
// multi-byte encodings still decodes into valid characters, since they share one byte structure, but
// into rare ones; the right one decodes into these.
constexpr std::string_view kTellingCharacters =
    // Korean syllables
    "이다는의에가을하고지기리사서로한있도자어대으정일수아인나보해국를요니시게우내와만전상라부것면주들적구제거"
    "장원마러여오생경그성비신공소학없같연분세중되음문방조때까년후위동회관더통화발선당말실"
    // Chinese, in simplified and traditional forms
    "的一是不了在人有我他这這个個们們中来來上大为為和国國地到以说說时時要就出会會可也你对對生能而子那得于於着"
    "著"
    "下自之年过過发發后後作里裡用道行所然家种種事成方多经經么麼去法学學如都同现現当當没沒动動面起看定天分还還"
    "进進好小部其些主样樣理心她本前开開但因只从從想实實日者意无無力它与與长長把机機民第公此已工使情明性知全三"
    "又关關点點正业業外将將两兩高间間由问問很最重并物手应應向头頭文体體政美相见見被利什二等产產或新己制身果加"
    "西月话話合回特代内信表化老给給世位次度门門任常先海通教儿兒原东東声聲提立及比员員解水名真论論处處走义義各"
    "入几幾口认認条條平系气氣题題活更别打女变變四神总總何电電数數安少报報才结結反受目太量再感建务務做接必场場"
    "件"
    // Japanese kanji that Chinese text uses less
    "円駅県区町村様込続読書話語売買届";

bool is_telling(char32_t cp) {
    if ((cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA))
        return true; // kana: Japanese text is full of them
    // Built on the first call and shared afterwards; initialisation of a local static is safe
    // between threads. A character listed twice does no harm, because emplace ignores the second.
    static const std::unordered_map<char32_t, bool> set = [] {
        std::unordered_map<char32_t, bool> m;
        std::size_t i = 0;
        while (i < kTellingCharacters.size()) {
            const Utf8Step st = utf8_step(kTellingCharacters, i);
            m.emplace(st.code_point, true);
            i += st.length;
        }
        return m;
    }();
    return set.contains(cp);
}

// Counts occurrences, not distinct characters, so a common syllable used ten times adds ten.
std::size_t telling_count(std::string_view utf8) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        i = ascii_run_end(utf8, i);
        if (i >= utf8.size())
            break;
        const Utf8Step st = utf8_step(utf8, i);
        if (st.valid && is_telling(st.code_point))
            ++n;
        i += st.length;
    }
    return n;
}

// Multi-byte encodings can stop at the first error, which makes a wrong guess cheap to reject. The
// other kinds are decoded in full and judged by the lossy flag.
bool decodes_cleanly(const TextEncoding& enc, std::string_view bytes) {
    if (enc.kind == EncodingKind::multi_byte)
        return cjk_decode(cjk_of(enc), bytes, true).errors == 0;
    return !decode_text(enc, bytes).lossy;
}

// When the detector has no usable answer, or one that does not decode, the East Asian encodings are
// tried in turn: of those that decode without error, the one whose text reads most like the language
// wins. None at all leaves the detector's answer standing.
const TextEncoding* second_opinion(std::string_view sample) {
    static constexpr std::array<std::string_view, 5> kCandidates{"EUC-KR", "Big5", "GBK", "Shift_JIS",
                                                                 "EUC-JP"};
    const TextEncoding* best = nullptr;
    std::size_t best_score = 0;
    for (std::string_view name : kCandidates) {
        // Each candidate name is also a label in the table, so the lookup cannot return null. Keep
        // that true when adding one, as the pointer is used unchecked.
        const TextEncoding* enc = encoding_for_label(name);
        CjkDecoded d = cjk_decode(cjk_of(*enc), sample, true);
        if (d.errors != 0)
            continue;
        const std::size_t score = telling_count(d.text);
        // The strict comparison settles two cases. A candidate that decodes but scores zero is
        // never chosen, and on a tie the earlier one in kCandidates stays: with EUC-KR and Big5
        // both at 12, EUC-KR wins.
        if (score > best_score) {
            best = enc;
            best_score = score;
        }
    }
    return best;
}

} // namespace

DecodedText detect_and_decode(std::string input) {
    // This has to precede the UTF-8 test, which such text would also pass and which would then
    // show the escapes as raw characters.
    if (is_iso_2022_jp_text(input))
        return decode_text(*encoding_for_label("iso-2022-jp"), input);
    // Valid UTF-8 is moved into the result unchanged, so the usual case costs neither a decode nor
    // a run of the detector.
    if (is_valid_utf8(input)) {
        DecodedText out;
        out.text = std::move(input);
        out.encoding = utf8_encoding().name;
        return out;
    }
    std::string_view bytes = input;
    // `sample` is a view, either of the input or of `sampled`, so `sampled` must live as long as
    // it does. Inputs of up to 512 KiB are viewed whole without a copy.
    const std::string sampled = bytes.size() <= kDetectorBudget ? std::string() : detector_sample(bytes);
    const std::string_view sample = bytes.size() <= kDetectorBudget ? bytes : std::string_view(sampled);
    const TextEncoding* enc = detector_encoding(detect_charset(sample));
    auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // A byte order mark overrides the detector's answer. The mark is cut off so that it does not
    // turn up in the text as U+FEFF.
    if (bytes.size() >= 3 && u8(0) == 0xEF && u8(1) == 0xBB && u8(2) == 0xBF) {
        enc = &utf8_encoding();
        bytes.remove_prefix(3);
    } else if (bytes.size() >= 2 && u8(0) == 0xFF && u8(1) == 0xFE) {
        enc = encoding_for_label("utf-16le");
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 2 && u8(0) == 0xFE && u8(1) == 0xFF) {
        enc = encoding_for_label("utf-16be");
        bytes.remove_prefix(2);
    } else if (!enc || !decodes_cleanly(*enc, sample)) {
        // Only the sample was tested, while the decode below covers all the bytes, so a large file
        // can still come out lossy. If no candidate wins, the detector's answer stands, and
        // windows-1252 is used when there was none.
        if (const TextEncoding* other = second_opinion(sample))
            enc = other;
    }
    return decode_text(enc ? *enc : windows1252_encoding(), bytes);
}

// Only single-byte and multi-byte encodings are written here. UTF-8, UTF-16 and replacement give
// none, the same result as text that cannot be represented, so a caller has to look at the kind to
// tell the two apart.
std::optional<std::string> encode_text(const TextEncoding& encoding, std::string_view utf8) {
    switch (encoding.kind) {
    case EncodingKind::single_byte:
        return encode_single_byte(encoding, utf8);
    case EncodingKind::multi_byte:
        return encode_multi_byte(encoding, utf8);
    default:
        return std::nullopt;
    }
}

} // namespace quillet
