/*
 * Converts between UTF-8 and seven East Asian encodings, using index tables that map a number, the
 * pointer, to a code point. Decoding feeds bytes one at a time to a small state machine; a shared
 * loop collects its code points, replaces errors and moves back over bytes to be read again.
 * Encoding looks each code point up in a reversed table, built on first use, and writes the
 * pointer as bytes. Decoder and encoder must use the same pointer arithmetic, or text would not
 * survive a round trip. ISO-2022-JP also carries a current character set from one character to the
 * next.
 */
#include "documents/cjk_encodings.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace quillet {

namespace {

#include "documents/encoding_indexes.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr int kEnd = -1; // the end of the input, which the decoders see as one more "byte"

// The full-width forms of the half-width katakana U+FF61..U+FF9F, which ISO-2022-JP cannot carry.
constexpr std::array<char16_t, 63> kIso2022JpKatakana{
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

template <std::size_t N>
char32_t lookup(const std::uint32_t (&index)[N], long pointer) {
    // Zero means "no character", both for a pointer outside the table and for an empty slot.
    // Callers can therefore pass -1 for an invalid pair.
    if (pointer < 0 || static_cast<std::size_t>(pointer) >= N)
        return 0;
    return index[pointer];
}

bool in(int b, int lo, int hi) {
    return b >= lo && b <= hi;
}
bool is_ascii(int b) {
    return b >= 0 && b < 0x80;
}

char32_t gb18030_range_code_point(long pointer) {
    // Pointers in the gap between the two blocks, and those past U+10FFFF, have no character. The
    // upper block starts at 189000 for U+10000, so its last pointer is 189000 + 1048575 = 1237575.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    // This one pair lies outside the range arithmetic; `gb18030_range_pointer` holds the same
    // exception, and the two must stay in step.
    if (pointer == 7457)
        return 0xE7C7;
    std::span ranges(kIndexGb18030Ranges);
    // Each row holds the first pointer and first code point of a run. The search finds the first
    // row that starts after the pointer, so the row before it contains the pointer, and the
    // distance into the run is added to its code point.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), pointer, [](long p, const std::uint32_t(&r)[2]) {
        return p < static_cast<long>(r[0]);
    });
    if (it == ranges.begin())
        return 0;
    --it;
    return static_cast<char32_t>((*it)[1] + static_cast<std::uint32_t>(pointer - (*it)[0]));
}

long gb18030_range_pointer(char32_t cp) {
    if (cp == 0xE7C7)
        return 7457;
    // The same search as above, but on the code point column. It checks no gaps, so the encoder
    // calls it only for code points that are not ASCII and that the two-byte table lacks.
    std::span ranges(kIndexGb18030Ranges);
    auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                               [](char32_t c, const std::uint32_t(&r)[2]) { return c < r[1]; });
    --it; // the first range starts at U+0080, below every code point asked for here
    return static_cast<long>((*it)[0] + (cp - (*it)[1]));
}

// The decoders below follow the standard's step-by-step form: each call takes one byte (or kEnd) and
// answers what it produced. "Prepending" bytes back to the input moves the read position back, since
// the bytes to prepend are always the ones just read.
struct Step {
    // `more` means that the byte was taken without output, either because a sequence is incomplete
    // or because the end was reached quietly.
    enum Kind { more, code_point, two_code_points, error } kind = more;
    char32_t cp = 0;
    char32_t cp2 = 0;
    int unread = 0; // bytes to read again
};

Step emit(char32_t cp) {
    return {Step::code_point, cp, 0, 0};
}
Step fail(int unread = 0) {
    return {Step::error, 0, 0, unread};
}

struct Gb18030Decoder {
    // The pending bytes of a sequence of up to four. Zero marks an empty place, which works
    // because no accepted lead, second or third byte is zero.
    int first = 0, second = 0, third = 0;
    Step step(int b) {
        if (b == kEnd) {
            if (first == 0 && second == 0 && third == 0)
                return {};
            // Clearing the state matters here: `run` shows the end once more after an error, and
            // only an empty decoder lets it finish.
            first = second = third = 0;
            return fail();
        }
        if (third != 0) {
            if (!in(b, 0x30, 0x39)) {
                first = second = third = 0;
                // Only the first byte is given up as an error. The second, the third and this one
                // are read again, as they may be valid text.
                return fail(3);
            }
            // The four bytes are digits of a mixed-radix number with 10, 126 and 10 values in the
            // last three places. For 90 30 81 30 this gives ((15 * 10 + 0) * 126 + 0) * 10 + 0 =
            // 189000, which is U+10000.
            const long pointer =
                (((first - 0x81) * 10L + second - 0x30) * 126 + third - 0x81) * 10 + b - 0x30;
            first = second = third = 0;
            const char32_t cp = gb18030_range_code_point(pointer);
            return cp == 0 ? fail() : emit(cp);
        }
        if (second != 0) {
            if (in(b, 0x81, 0xFE)) {
                third = b;
                return {};
            }
            first = second = 0;
            // The digit taken as second byte and the current byte return to the input. So 81 30 41
            // gives one replacement character followed by "0A".
            return fail(2);
        }
        if (first != 0) {
            // A digit cannot be the trail of a two-byte character, so it announces the four-byte
            // form.
            if (in(b, 0x30, 0x39)) {
                second = b;
                return {};
            }
            const int lead = first;
            first = 0;
            // Trail bytes leave out 0x7F, so those above it move down by one: 0x7E gives cell 62
            // and 0x80 gives cell 63.
            const int offset = b < 0x7F ? 0x40 : 0x41;
            char32_t cp = 0;
            if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE))
                cp = lookup(kIndexGb18030, (lead - 0x81) * 190L + (b - offset));
            if (cp != 0)
                return emit(cp);
            // An ASCII trail is read again so that a stray lead byte does not swallow a line break
            // or a quote. Other trails are consumed together with the lead.
            return fail(is_ascii(b) ? 1 : 0);
        }
        if (is_ascii(b))
            return emit(static_cast<char32_t>(b));
        // A lone 0x80 is read as the euro sign, which is also how the GBK encoder writes it.
        if (b == 0x80)
            return emit(0x20AC);
        if (in(b, 0x81, 0xFE)) {
            first = b;
            return {};
        }
        return fail();
    }
};

// The shape that the double-byte decoders share: a lead byte waits for its trail; the end with a lead
// pending, or a pair that has no character, is an error, after which an ASCII trail is read again.
template <typename Rules>
struct DoubleByteDecoder {
    int lead = 0;
    Step step(int b) {
        if (b == kEnd) {
            if (lead == 0)
                return {};
            lead = 0;
            return fail();
        }
        if (lead != 0) {
            const int l = lead;
            // Cleared before the pair is judged, so that both success and failure leave the
            // decoder ready for a new character.
            lead = 0;
            const Step s = Rules::pair(l, b);
            // The number of bytes to read again is decided here for all rule sets; a `pair`
            // function only needs to report that it failed.
            return s.kind == Step::error ? fail(is_ascii(b) ? 1 : 0) : s;
        }
        if (Rules::is_lead(b)) {
            lead = b;
            return {};
        }
        return Rules::single(b);
    }
};

Step code_point_or_error(char32_t cp) {
    return cp == 0 ? fail() : emit(cp);
}

Step ascii_or_error(int b) {
    return is_ascii(b) ? emit(static_cast<char32_t>(b)) : fail();
}

struct Big5Rules {
    static bool is_lead(int b) { return in(b, 0x81, 0xFE); }
    static Step single(int b) { return ascii_or_error(b); }
    static Step pair(int lead, int b) {
        // Trails run from 0x40 to 0x7E and from 0xA1 to 0xFE, which makes 63 + 94 = 157 cells;
        // 0xA1 - 0x62 = 63 continues directly after the first run.
        const int offset = b < 0x7F ? 0x40 : 0x62;
        long pointer = -1;
        if (in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE))
            pointer = (lead - 0x81) * 157L + (b - offset);
        // These four pointers stand for a letter plus a combining mark, which a table with one
        // code point per slot cannot hold. For example, 88 62 gives 7 * 157 + 34 = 1133. An
        // invalid trail leaves -1, which fails in the lookup.
        switch (pointer) {
        case 1133:
            return {Step::two_code_points, 0x00CA, 0x0304, 0};
        case 1135:
            return {Step::two_code_points, 0x00CA, 0x030C, 0};
        case 1164:
            return {Step::two_code_points, 0x00EA, 0x0304, 0};
        case 1166:
            return {Step::two_code_points, 0x00EA, 0x030C, 0};
        default:
            return code_point_or_error(lookup(kIndexBig5, pointer));
        }
    }
};
using Big5Decoder = DoubleByteDecoder<Big5Rules>;

struct EucJpDecoder {
    int lead = 0;
    // Set while `lead` holds the second byte of a three-byte character, so that the last byte is
    // looked up in the other table.
    bool jis0212 = false;
    Step step(int b) {
        if (b == kEnd) {
            if (lead == 0)
                return {};
            lead = 0;
            return fail();
        }
        // After 0x8E a single byte names a half-width katakana: 8E A1 is U+FF61.
        if (lead == 0x8E && in(b, 0xA1, 0xDF)) {
            lead = 0;
            return emit(static_cast<char32_t>(0xFF61 - 0xA1 + b));
        }
        // The 0x8F prefix is replaced by the byte after it, so the third byte takes the ordinary
        // pair path below with only the table changed.
        if (lead == 0x8F && in(b, 0xA1, 0xFE)) {
            jis0212 = true;
            lead = b;
            return {};
        }
        if (lead != 0) {
            const int l = lead;
            lead = 0;
            char32_t cp = 0;
            if (in(l, 0xA1, 0xFE) && in(b, 0xA1, 0xFE)) {
                // For A4 A2 the pointer is 3 * 94 + 1 = 283, which is U+3042 in the JIS X 0208
                // table.
                const long pointer = (l - 0xA1) * 94L + b - 0xA1;
                cp = jis0212 ? lookup(kIndexJis0212, pointer) : lookup(kIndexJis0208, pointer);
            }
            // Reset on success and on failure alike; otherwise the next two-byte character would
            // be looked up in the wrong table.
            jis0212 = false;
            if (cp != 0)
                return emit(cp);
            return fail(is_ascii(b) ? 1 : 0);
        }
        if (is_ascii(b))
            return emit(static_cast<char32_t>(b));
        if (b == 0x8E || b == 0x8F || in(b, 0xA1, 0xFE)) {
            lead = b;
            return {};
        }
        return fail();
    }
};

struct Iso2022JpDecoder {
    enum State { ascii, roman, katakana, lead_byte, trail_byte, escape_start, escape };
    State state = ascii;
    // The character set chosen by the last valid escape. A broken escape sequence returns to it,
    // while `state` moves through the steps of the sequence.
    State output_state = ascii;
    int lead = 0;
    // True from a valid escape until text or a broken escape follows. It is how two escapes with
    // nothing between them are recognised.
    bool output = false;
    // In the states that read text, ESC starts an escape sequence and the end ends quietly; anything
    // else is text, after which a further escape is no longer one straight after another.
    std::optional<Step> escape_or_end(int b) {
        if (b == 0x1B) {
            state = escape_start;
            return Step{};
        }
        if (b == kEnd)
            return Step{};
        output = false;
        return std::nullopt;
    }
    Step step(int b) {
        switch (state) {
        case ascii:
        case roman:
            if (const auto s = escape_or_end(b))
                return *s;
            // The Roman set differs from ASCII in two places: 0x5C is the yen sign and 0x7E the
            // overline.
            if (state == roman && b == 0x5C)
                return emit(0x00A5);
            if (state == roman && b == 0x7E)
                return emit(0x203E);
            // The shift controls 0x0E and 0x0F are errors rather than text; the encoder refuses to
            // write them for the same reason.
            if (is_ascii(b) && b != 0x0E && b != 0x0F)
                return emit(static_cast<char32_t>(b));
            return fail();
        case katakana:
            if (const auto s = escape_or_end(b))
                return *s;
            if (in(b, 0x21, 0x5F))
                return emit(static_cast<char32_t>(0xFF61 - 0x21 + b));
            return fail();
        case lead_byte:
            if (const auto s = escape_or_end(b))
                return *s;
            if (in(b, 0x21, 0x7E)) {
                lead = b;
                state = trail_byte;
                return {};
            }
            return fail();
        case trail_byte:
            // An escape in place of a trail byte loses the waiting lead, which is the error
            // reported, but the escape itself still counts and is not read again.
            if (b == 0x1B) {
                state = escape_start;
                return fail();
            }
            // Set before the trail is checked, so a bad trail or the end also returns to waiting
            // for a lead.
            state = lead_byte;
            if (in(b, 0x21, 0x7E)) {
                const char32_t cp = lookup(kIndexJis0208, (lead - 0x21) * 94L + b - 0x21);
                return cp == 0 ? fail() : emit(cp);
            }
            return fail();
        case escape_start:
            if (b == 0x24 || b == 0x28) {
                // `lead` is borrowed to hold the middle byte of the escape sequence until its last
                // byte arrives.
                lead = b;
                state = escape;
                return {};
            }
            output = false;
            state = output_state;
            // The escape byte alone becomes the error and the byte after it is read again as text.
            // At the end there is no such byte to give back.
            return fail(b == kEnd ? 0 : 1);
        case escape: {
            const int l = lead;
            lead = 0;
            int next = -1;
            if (l == 0x28 && b == 0x42)
                next = ascii;
            else if (l == 0x28 && b == 0x4A)
                next = roman;
            else if (l == 0x28 && b == 0x49)
                next = katakana;
            else if (l == 0x24 && (b == 0x40 || b == 0x42))
                next = lead_byte;
            if (next >= 0) {
                state = output_state = static_cast<State>(next);
                const bool was_output = output;
                output = true;
                // An escape straight after another is reported as an error, yet the new character
                // set still takes effect.
                return was_output ? fail() : Step{};
            }
            output = false;
            state = output_state;
            // The middle byte and the current one are read again as text. At the end only the
            // middle byte is, because the end did not advance the read position.
            return fail(b == kEnd ? 1 : 2);
        }
        }
        return fail();
    }
};

struct ShiftJisRules {
    static bool is_lead(int b) { return in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC); }
    static Step single(int b) {
        if (is_ascii(b) || b == 0x80)
            return emit(static_cast<char32_t>(b));
        if (in(b, 0xA1, 0xDF))
            return emit(static_cast<char32_t>(0xFF61 - 0xA1 + b));
        return fail();
    }
    static Step pair(int lead, int b) {
        const int offset = b < 0x7F ? 0x40 : 0x41;
        // Leads from 0xA0 to 0xDF are left out, as half-width katakana use that area as single
        // bytes. Lead 0x9F gives row 30 and 0xE0 continues with row 31.
        const int lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
        long pointer = -1;
        if (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC))
            pointer = (lead - lead_offset) * 188L + b - offset;
        // This block maps straight onto the private use area without the table: F0 40 has pointer
        // 47 * 188 = 8836 and becomes U+E000, and 10715 becomes U+E757.
        if (pointer >= 8836 && pointer <= 10715)
            return emit(static_cast<char32_t>(0xE000 - 8836 + pointer));
        return code_point_or_error(lookup(kIndexJis0208, pointer));
    }
};
using ShiftJisDecoder = DoubleByteDecoder<ShiftJisRules>;

struct EucKrRules {
    static bool is_lead(int b) { return in(b, 0x81, 0xFE); }
    static Step single(int b) { return ascii_or_error(b); }
    static Step pair(int lead, int b) {
        // Trails are counted without a gap. B0 A1 gives 47 * 190 + 96 = 9026, which is U+AC00.
        return code_point_or_error(in(b, 0x41, 0xFE) ? lookup(kIndexEucKr, (lead - 0x81) * 190L + (b - 0x41))
                                                     : 0);
    }
};
using EucKrDecoder = DoubleByteDecoder<EucKrRules>;

template <typename Decoder>
CjkDecoded run(Decoder decoder, std::string_view bytes, bool stop_at_error) {
    CjkDecoded out;
    // An estimate only: a two-byte character often becomes three bytes of UTF-8.
    out.text.reserve(bytes.size() + bytes.size() / 2);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        // The cast to unsigned matters: where char is signed, the byte 0xFF would otherwise become
        // -1 and be taken for the end.
        const int b = i < n ? static_cast<unsigned char>(bytes[i]) : kEnd;
        if (b != kEnd)
            ++i;
        const Step s = decoder.step(b);
        switch (s.kind) {
        case Step::more:
            break;
        case Step::code_point:
            append_utf8(out.text, s.cp);
            break;
        case Step::two_code_points:
            append_utf8(out.text, s.cp);
            append_utf8(out.text, s.cp2);
            break;
        case Step::error:
            ++out.errors;
            // The caller keeps the text decoded before the error, without a replacement character,
            // and an error count of one.
            if (stop_at_error) {
                out.stopped = true;
                return out;
            }
            append_utf8(out.text, kReplacement);
            // Each error keeps at least one real byte consumed or clears the pending state at the
            // end, so moving back cannot loop forever.
            i -= static_cast<std::size_t>(s.unread);
            break;
        }
        // The end is seen once more after an error there, so a decoder can settle its state.
        if (b == kEnd && s.kind != Step::error)
            return out;
    }
}

// ---- encoders: the reverse of the tables, built once on first use ----

using ReverseIndex = std::unordered_map<char32_t, std::uint32_t>;

// The first pointer of each code point, skipping pointers below `from` and in [skip_lo, skip_hi].
template <std::size_t N>
ReverseIndex build_reverse(const std::uint32_t (&index)[N], std::size_t from = 0, std::size_t skip_lo = 1,
                           std::size_t skip_hi = 0) {
    ReverseIndex r;
    r.reserve(N);
    for (std::size_t p = from; p < N; ++p) {
        // The default bounds 1 and 0 form an empty range, so nothing is skipped unless a caller
        // asks for it.
        if (index[p] == 0 || (p >= skip_lo && p <= skip_hi))
            continue;
        // `emplace` leaves an existing entry alone, which is what makes the lowest pointer win for
        // a character listed several times.
        r.emplace(index[p], static_cast<std::uint32_t>(p));
    }
    return r;
}

const ReverseIndex& reverse_gb18030() {
    static const ReverseIndex r = build_reverse(kIndexGb18030);
    return r;
}
const ReverseIndex& reverse_big5() {
    static const ReverseIndex r = [] {
        // A character is written with its pointer in the standard Big5 rows, and these characters,
        // listed twice there, with their last one. The web's encoder writes nothing before those rows;
        // here a Hong Kong character that has no other pointer keeps its own, so that a Big5-HKSCS file
        // stays Big5 when it is saved (and reads back the same).
        ReverseIndex rev = build_reverse(kIndexBig5, (0xA1 - 0x81) * 157);
        // The second pass covers the rows skipped above, and `emplace` adds only characters that
        // still have no pointer.
        for (std::size_t p = 0; p < (0xA1 - 0x81) * 157; ++p)
            if (kIndexBig5[p] != 0)
                rev.emplace(kIndexBig5[p], static_cast<std::uint32_t>(p));
        for (char32_t cp : {U'\u2550', U'\u255E', U'\u2561', U'\u256A', U'\u5341', U'\u5345'})
            for (std::size_t p = std::size(kIndexBig5); p-- > 0;)
                if (kIndexBig5[p] == cp) {
                    rev[cp] = static_cast<std::uint32_t>(p);
                    break;
                }
        return rev;
    }();
    return r;
}
const ReverseIndex& reverse_jis0208() {
    static const ReverseIndex r = build_reverse(kIndexJis0208);
    return r;
}
const ReverseIndex& reverse_shift_jis() {
    // Pointers 8272 to 8835 are rows 44 to 46, with leads 0xED to 0xEF. A character that is also
    // listed elsewhere is therefore written with its other pointer.
    static const ReverseIndex r = build_reverse(kIndexJis0208, 0, 8272, 8835);
    return r;
}
const ReverseIndex& reverse_euc_kr() {
    static const ReverseIndex r = build_reverse(kIndexEucKr);
    return r;
}

std::optional<std::uint32_t> pointer_of(const ReverseIndex& r, char32_t cp) {
    auto it = r.find(cp);
    if (it == r.end())
        return std::nullopt;
    return it->second;
}

void put(std::string& out, std::uint32_t b) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(b)));
}

// How a table's pointer becomes its two bytes: the row (pointer / cells) and the cell, each offset
// into its byte range; the range may jump at `split` (the gap the byte values leave out).
struct PairForm {
    std::uint32_t cells;
    std::uint32_t lead_low, lead_high, lead_split;
    std::uint32_t trail_low, trail_high, trail_split;
};

// A split of 0 means that the high offset is used throughout, since no unsigned row or cell is
// below 0. A trail split of 0x3F is the 63 cells that fit between 0x40 and 0x7E.
constexpr PairForm kGbForm{190, 0x81, 0x81, 0, 0x40, 0x41, 0x3F};
constexpr PairForm kBig5Form{157, 0x81, 0x81, 0, 0x40, 0x62, 0x3F};
constexpr PairForm kEucKrForm{190, 0x81, 0x81, 0, 0x41, 0x41, 0};
constexpr PairForm kEucJpForm{94, 0xA1, 0xA1, 0, 0xA1, 0xA1, 0};
constexpr PairForm kIso2022JpForm{94, 0x21, 0x21, 0, 0x21, 0x21, 0};
constexpr PairForm kShiftJisForm{188, 0x81, 0xC1, 0x1F, 0x40, 0x41, 0x3F};

void put_pair(std::string& out, std::uint32_t pointer, const PairForm& f) {
    // Pointer 283 in Shift_JIS gives row 1 and cell 95, written as 0x81 + 1 = 82 and 0x41 + 95 =
    // A0. In EUC-JP the same pointer gives row 3 and cell 1, written as A4 A2.
    const std::uint32_t lead = pointer / f.cells;
    const std::uint32_t trail = pointer % f.cells;
    put(out, lead + (lead < f.lead_split ? f.lead_low : f.lead_high));
    put(out, trail + (trail < f.trail_split ? f.trail_low : f.trail_high));
}

// The pointer of a code point in a reversed table, written as its two bytes; false when it has none.
bool put_from_table(std::string& out, const ReverseIndex& r, char32_t cp, const PairForm& f) {
    const auto p = pointer_of(r, cp);
    if (p)
        put_pair(out, *p, f);
    return p.has_value();
}

// Japanese encodings write the yen sign and the overline where ASCII's backslash and tilde stand, and
// take U+2212 as the full-width hyphen-minus of the table.
bool put_jis_roman(std::string& out, char32_t cp) {
    if (cp != 0x00A5 && cp != 0x203E)
        return false;
    put(out, cp == 0x00A5 ? 0x5C : 0x7E);
    return true;
}
char32_t jis_minus(char32_t cp) {
    return cp == 0x2212 ? 0xFF0D : cp;
}
bool half_width_katakana(char32_t cp) {
    return cp >= 0xFF61 && cp <= 0xFF9F;
}

// Encodes one code point; false when it has no representation.
struct Encoder {
    CjkEncoding encoding;
    int iso_state = 0; // ISO-2022-JP: 0 ASCII, 1 Roman, 2 jis0208

    bool encode(char32_t cp, std::string& out) {
        // Handled before the ASCII shortcut, because in ISO-2022-JP even an ASCII character may
        // first need an escape sequence.
        if (encoding == CjkEncoding::iso_2022_jp)
            return encode_iso_2022_jp(cp, out);
        // ASCII stands as itself (and Shift_JIS's 0x80 too).
        if (cp < 0x80 || (cp == 0x80 && encoding == CjkEncoding::shift_jis)) {
            put(out, cp);
            return true;
        }
        switch (encoding) {
        case CjkEncoding::gbk:
        case CjkEncoding::gb18030: {
            // Refused up front; in gb18030 the range arithmetic below would otherwise produce four
            // bytes for it.
            if (cp == 0xE5E5)
                return false;
            if (encoding == CjkEncoding::gbk && cp == 0x20AC) {
                put(out, 0x80);
                return true;
            }
            if (put_from_table(out, reverse_gb18030(), cp, kGbForm))
                return true;
            // GBK ends with the two-byte table. Only gb18030 goes on to the four-byte form.
            if (encoding == CjkEncoding::gbk)
                return false;
            // Undoes the decoder's arithmetic, with 12600 = 10 * 126 * 10 and 1260 = 126 * 10.
            // U+10000 has pointer 189000 = 15 * 12600, which is written as 90 30 81 30.
            long pointer = gb18030_range_pointer(cp);
            put(out, static_cast<std::uint32_t>(pointer / 12600 + 0x81));
            pointer %= 12600;
            put(out, static_cast<std::uint32_t>(pointer / 1260 + 0x30));
            pointer %= 1260;
            put(out, static_cast<std::uint32_t>(pointer / 10 + 0x81));
            put(out, static_cast<std::uint32_t>(pointer % 10 + 0x30));
            return true;
        }
        case CjkEncoding::big5:
            return put_from_table(out, reverse_big5(), cp, kBig5Form);
        case CjkEncoding::euc_jp:
            if (put_jis_roman(out, cp))
                return true;
            // EUC-JP needs the 0x8E prefix here, while Shift_JIS below writes the same byte value
            // alone.
            if (half_width_katakana(cp)) {
                put(out, 0x8E);
                put(out, cp - 0xFF61 + 0xA1);
                return true;
            }
            return put_from_table(out, reverse_jis0208(), jis_minus(cp), kEucJpForm);
        case CjkEncoding::shift_jis:
            if (put_jis_roman(out, cp))
                return true;
            if (half_width_katakana(cp)) {
                put(out, cp - 0xFF61 + 0xA1);
                return true;
            }
            return put_from_table(out, reverse_shift_jis(), jis_minus(cp), kShiftJisForm);
        case CjkEncoding::euc_kr:
            return put_from_table(out, reverse_euc_kr(), cp, kEucKrForm);
        case CjkEncoding::iso_2022_jp:
            break; // above
        }
        return false;
    }

    bool encode_iso_2022_jp(char32_t cp, std::string& out) {
        // In the two-byte state these controls pass this test, but the switch to ASCII below calls
        // the method again, and they are refused then.
        if (iso_state != 2 && (cp == 0x0E || cp == 0x0F || cp == 0x1B))
            return false; // would change how the rest is read
        if (iso_state == 0 && cp < 0x80) {
            put(out, cp);
            return true;
        }
        // Roman text can carry all of ASCII except the backslash and the tilde, so a run of
        // ordinary letters after a yen sign needs no further escape.
        if (iso_state == 1 && ((cp < 0x80 && cp != 0x5C && cp != 0x7E) || cp == 0x00A5 || cp == 0x203E)) {
            put(out, cp == 0x00A5 ? 0x5C : cp == 0x203E ? 0x7E : cp);
            return true;
        }
        if (cp < 0x80) {
            out += "\x1B(B";
            iso_state = 0;
            // The repeated call ends at once, because the state just chosen accepts the character
            // or refuses it as a control.
            return encode_iso_2022_jp(cp, out);
        }
        if (cp == 0x00A5 || cp == 0x203E) {
            out += "\x1B(J";
            iso_state = 1;
            return encode_iso_2022_jp(cp, out);
        }
        cp = jis_minus(cp);
        // The half-width form is lost here: U+FF71 takes entry 16, U+30A2, and reads back as the
        // full-width letter.
        if (half_width_katakana(cp))
            cp = kIso2022JpKatakana[cp - 0xFF61];
        auto p = pointer_of(reverse_jis0208(), cp);
        if (!p)
            return false;
        // The escape is written only when the set changes. U+3042 from ASCII gives ESC $ B 24 22,
        // and a second such character adds just its two bytes.
        if (iso_state != 2) {
            out += "\x1B$B";
            iso_state = 2;
        }
        put_pair(out, *p, kIso2022JpForm);
        return true;
    }

    void finish(std::string& out) {
        // The text must end in ASCII, so that whatever is appended to it is not read in another
        // character set.
        if (encoding == CjkEncoding::iso_2022_jp && iso_state != 0)
            out += "\x1B(B";
    }
};

} // namespace

std::optional<CjkEncoding> cjk_encoding_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, CjkEncoding>, 7> kNames{{
        {"GBK", CjkEncoding::gbk},
        {"gb18030", CjkEncoding::gb18030},
        {"Big5", CjkEncoding::big5},
        {"EUC-JP", CjkEncoding::euc_jp},
        {"ISO-2022-JP", CjkEncoding::iso_2022_jp},
        {"Shift_JIS", CjkEncoding::shift_jis},
        {"EUC-KR", CjkEncoding::euc_kr},
    }};
    // The comparison is exact, including case: "gbk" finds nothing.
    for (const auto& [n, e] : kNames)
        if (n == name)
            return e;
    return std::nullopt;
}

CjkDecoded cjk_decode(CjkEncoding encoding, std::string_view bytes, bool stop_at_error) {
    // Every call starts with a fresh decoder passed by value, so no pending byte or character set
    // carries over between texts.
    switch (encoding) {
    case CjkEncoding::gbk: // GBK is read exactly as gb18030
    case CjkEncoding::gb18030:
        return run(Gb18030Decoder{}, bytes, stop_at_error);
    case CjkEncoding::big5:
        return run(Big5Decoder{}, bytes, stop_at_error);
    case CjkEncoding::euc_jp:
        return run(EucJpDecoder{}, bytes, stop_at_error);
    case CjkEncoding::iso_2022_jp:
        return run(Iso2022JpDecoder{}, bytes, stop_at_error);
    case CjkEncoding::shift_jis:
        return run(ShiftJisDecoder{}, bytes, stop_at_error);
    case CjkEncoding::euc_kr:
        return run(EucKrDecoder{}, bytes, stop_at_error);
    }
    return {};
}

std::optional<std::string> cjk_encode(CjkEncoding encoding, std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Encoder enc{encoding};
    std::size_t i = 0;
    while (i < utf8.size()) {
        const Utf8Step s = utf8_step(utf8, i);
        // All or nothing: one invalid UTF-8 sequence or one character the encoding lacks discards
        // the whole result. Empty input gives an empty string, not a failure.
        if (!s.valid || !enc.encode(s.code_point, out))
            return std::nullopt;
        i += s.length;
    }
    // Must come after the last character, since only then is it known which character set is still
    // open.
    enc.finish(out);
    return out;
}

} // namespace quillet
