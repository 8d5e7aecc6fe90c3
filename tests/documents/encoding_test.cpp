/*
 * Checks how bytes of unknown encoding become UTF-8 text, how text goes back to bytes, and how
 * encoding names are looked up. detect_and_decode guesses the encoding and answers with its name,
 * the text and a lossy flag; decode_text and encode_text work with an encoding already chosen,
 * usually through encoding_for_label, which answers null for a label it does not know. Long
 * samples are encoded with iconv, while edge cases are spelled out as bytes. Names are compared
 * exactly, capitals included.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <iconv.h>

#include "base/utf8.h"
#include "documents/encoding.h"

namespace quillet {
namespace {

// Text in a legacy encoding, made by the C library's converter so that the fixtures do not depend on
// the code under test.
std::string iconv_encode(const std::string& utf8, const char* to) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open(to, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
    // Four output bytes for each input byte, and 16 more for escape sequences, leave ample room
    // for the conversion to finish in one call.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* o = out.data();
    std::size_t out_left = out.size();
    // iconv moves the pointers and lowers the counts as it goes, so out_left afterwards tells how
    // much of the buffer is unused. It returns -1 when a character has no place in the target,
    // which would mean a badly chosen sample.
    std::size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    EXPECT_NE(r, static_cast<std::size_t>(-1)) << to;
    // A call without input writes whatever escape a stateful encoding such as ISO-2022-JP needs to
    // return to its initial state. It must come before the descriptor is closed and before the
    // buffer is trimmed.
    iconv(cd, nullptr, nullptr, &o, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// The two names differ where the reader answers with a wider or differently named encoding: bytes
// made as CP949, for instance, are expected back as EUC-KR.
struct Sample {
    const char* label;    // how to make the bytes with iconv
    const char* expected; // the name the reader must answer
    std::string text;
};

// The curly quotes exist in windows-1252 but not in ISO-8859-1, so this text could not be encoded
// as the latter.
const std::string kFrench =
    "“Cet été-là, nous décidâmes de partir à la mer. Le café était délicieux, la crème brûlée parfaite et "
    "l'hôtel très agréable.” Françoise a répondu : « À bientôt, chère amie ! »\n";
// The many š, ž and ť matter: ISO-8859-2 and windows-1250 give them different bytes (š is B9 in
// one and 9A in the other), so a mix-up of the two changes the text.
const std::string kCzech = "Příliš žyluťoučký kůň úřadně pěl ďábelské ódy. Žluťoučký kůň běžel přes louku a "
                           "černý pes štěkal. Zažlouťená tráva se houpala ve větru, který foukal od hor. "
                           "Milá babička pekla koláče a děti si hrály na dvoře.\n";
// The dash is a plain hyphen because KOI8-R has no em dash.
const std::string kRussian = "В чащах юга жил бы цитрус? Да, но фальшивый экземпляр! Москва - столица "
                             "России, большой и красивый город. Летом мы ездим на дачу и гуляем по лесу.\n";
const std::string kJapanese = "日本語の文章を書いています。今日は天気がいいですね。東京の桜はとてもきれいでし"
                              "た。コンピュータで文字を正しく表示することは大切です。\n";
const std::string kChineseSimplified =
    "今天的天气非常好，我们去公园散步。这个城市有很多历史悠久的建筑。中国人民热爱他们的家乡，也喜欢吃饺子和喝"
    "茶。学习语言需要很多时间和耐心。\n";
const std::string kChineseTraditional = "今天的天氣非常好，我們去公園散步。這個城市有很多歷史悠久的建築。臺灣"
                                        "的人們喜歡喝茶和吃小吃。學習語言需要很多時間和耐心。\n";
const std::string kKorean = "오늘은 날씨가 정말 좋습니다. 우리는 공원에서 산책을 했습니다. 한국어를 배우는 "
                            "것은 어렵지만 재미있습니다. 서울은 큰 도시입니다.\n";

TEST(DetectAndDecode, LegacyEncodingsAreRecognisedAndNamedAsTheWebNamesThem) {
    const Sample samples[] = {
        {"WINDOWS-1252", "windows-1252", kFrench},
        {"ISO-8859-2", "ISO-8859-2", kCzech},
        {"SHIFT_JIS", "Shift_JIS", kJapanese},
        {"EUC-JP", "EUC-JP", kJapanese},
        {"GB18030", "gb18030", kChineseSimplified},
        {"BIG5", "Big5", kChineseTraditional},
        {"EUC-KR", "EUC-KR", kKorean},
        {"KOI8-R", "KOI8-R", kRussian},
    };
    for (const Sample& s : samples) {
        std::string bytes = iconv_encode(s.text, s.label);
        DecodedText d = detect_and_decode(bytes);
        // The detector's raw answer is printed on failure, which tells a wrong guess from a wrong
        // mapping of the guess to a name.
        EXPECT_EQ(d.encoding, s.expected) << s.label << " (detector: " << detect_charset(bytes) << ")";
        EXPECT_EQ(d.text, s.text) << s.label;
        EXPECT_FALSE(d.lossy) << s.label;
    }
}

// Real legacy files the detector alone gets wrong: 7-bit ISO-2022-JP (valid UTF-8 too), Korean with
// the Windows extension syllables, Big5 with Hong Kong characters. Each must decode exactly, with the
// web's tables, and be named as the web names it.
TEST(DetectAndDecode, EastAsianFilesDecodeExactly) {
    // Syllables such as 똠 are outside the basic Korean set, so iconv has to make these bytes as
    // CP949, not as its stricter EUC-KR.
    const std::string korean_extended =
        "똠방각하 햏 숖 뷁. 윈도우의 확장 한글로 쓴 문서입니다. 오늘은 날씨가 정말 "
        "좋습니다. 우리는 공원에서 산책을 했습니다.\n";
    // One of these characters, 𥚃, lies beyond U+FFFF and takes four bytes in UTF-8, so the Big5
    // path must cope with more than 16-bit code points.
    const std::string hongkong =
        "香港增補字符集：嘅 咗 喺 啲 𥚃 邨 冇。這是繁體中文的文件，我們在這裡測試。今天的天氣"
        "非常好，我們去公園散步。\n";
    const std::string japanese_mail = "日本語のメールは今でもこの形で届きます。" + kJapanese;
    // GBK bytes are expected under the name gb18030, which covers GBK; the two characters added to
    // that sample are in GBK but not in the older GB2312.
    const Sample samples[] = {
        {"ISO-2022-JP", "ISO-2022-JP", japanese_mail},
        {"CP949", "EUC-KR", korean_extended},
        {"BIG5-HKSCS", "Big5", hongkong},
        {"GBK", "gb18030", kChineseSimplified + "镕铓\n"},
        {"SHIFT_JIS", "Shift_JIS", kJapanese},
        {"EUC-JP", "EUC-JP", kJapanese},
    };
    for (const Sample& s : samples) {
        std::string bytes = iconv_encode(s.text, s.label);
        DecodedText d = detect_and_decode(bytes);
        EXPECT_EQ(d.encoding, s.expected) << s.label << " (detector: " << detect_charset(bytes) << ")";
        EXPECT_EQ(d.text, s.text) << s.label;
        EXPECT_FALSE(d.lossy) << s.label;
        // Saved again in its encoding (the Hong Kong characters included), it reads back the same.
        const TextEncoding& enc = *encoding_for_label(s.expected);
        // The check goes through the text and does not compare bytes, so an encoder that picks
        // another valid code for the same character still passes.
        auto again = encode_text(enc, s.text);
        ASSERT_TRUE(again) << s.label;
        EXPECT_EQ(decode_text(enc, *again).text, s.text) << s.label;
    }
}

// Escapes that switch to JIS X 0208 around no Japanese at all would vanish if the text were read as
// ISO-2022-JP, and a later save would drop those bytes: such text stays what it is.
TEST(DetectAndDecode, EscapesAroundNoJapaneseStayAsTheyAre) {
    // Three forms are tried: an escape with nothing after it, a pair that switches in and straight
    // out, and such a pair inside ordinary text. All of them are valid UTF-8, and the escape bytes
    // must still be in the decoded text.
    for (const std::string& bytes :
         {std::string("\x1B$@"), std::string("\x1B$B\x1B(B"), std::string("log: \x1B$B\x1B(B done\n")}) {
        DecodedText d = detect_and_decode(bytes);
        EXPECT_EQ(d.encoding, "UTF-8") << testing::PrintToString(bytes);
        EXPECT_EQ(d.text, bytes) << testing::PrintToString(bytes);
        EXPECT_FALSE(d.lossy);
    }
}

// The corners of the web's decoders that a converter library answers differently.
TEST(DecodeText, EastAsianDecodersFollowTheWeb) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
        bool lossy;
    };
    // In gb18030 the four bytes 90 30 81 30 stand for position (0x90 - 0x81) * 12600 = 189000,
    // where the characters from U+10000 start. In ISO-2022-JP the byte 5C is a yen sign after the
    // escape ending in J, and 21 is a half-width full stop after the one ending in I. In the last
    // row the unfinished escape costs only the ESC byte: the dollar sign is read again as ASCII.
    const Case cases[] = {
        {"big5", "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C",
         false},                                     // one pointer, two characters
        {"big5", "\x87\x40", "\xE4\x8F\xB0", false}, // Hong Kong: U+43F0, not private use
        {"big5", "\x81\x41",
         "\xEF\xBF\xBD"
         "A",
         true}, // no character there; the ASCII byte is read again
        {"gb18030", "\x81\x30\x81\x30\x84\x31\xA4\x39", "\xC2\x80\xEF\xBF\xBF", false},
        {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80", false},
        {"gbk", "\x80", "\xE2\x82\xAC", false},
        {"shift_jis", "\xF0\x40", "\xEE\x80\x80", false}, // user-defined area
        {"shift_jis", "\xB1", "\xEF\xBD\xB1", false},     // half-width katakana
        {"euc-jp", "\x8E\xA6", "\xEF\xBD\xA6", false},
        {"euc-kr", "\xB0", "\xEF\xBF\xBD", true}, // cut at the end
        {"iso-2022-jp", "\x1B(J\x5C\x1B(I\x21\x1B(B", "\xC2\xA5\xEF\xBD\xA1", false},
        {"iso-2022-jp", "\x1B$B\x30", "\xEF\xBF\xBD", true},
        {"iso-2022-jp", "\x1B$B\x1B(Bx", "\xEF\xBF\xBDx", true}, // an escape with nothing after it
        {"iso-2022-jp", "a\x1B$", "a\xEF\xBF\xBD$", true},
    };
    for (const Case& c : cases) {
        // The label is dereferenced without a check, so a row added to the table must use one that
        // encoding_for_label knows.
        DecodedText d = decode_text(*encoding_for_label(c.label), c.bytes);
        EXPECT_EQ(d.text, c.text) << c.label << " " << testing::PrintToString(c.bytes);
        EXPECT_EQ(d.lossy, c.lossy) << c.label << " " << testing::PrintToString(c.bytes);
    }
}

TEST(DetectAndDecode, ALargeTextIsJudgedByItsNonAsciiLines) {
    // Two MiB of plain ASCII lines, then the Japanese text: the guess must still find Shift_JIS.
    std::string ascii;
    // The loop stops on a whole line, at 2,097,152 bytes or just above.
    while (ascii.size() < (2u << 20))
        ascii += "An ordinary line of a long log file, nothing but ASCII in it.\n";
    std::string text = ascii;
    // The Japanese comes last, so a detector given only the start of the file would see nothing
    // but ASCII.
    for (int i = 0; i < 20; ++i)
        text += kJapanese;
    DecodedText d = detect_and_decode(iconv_encode(text, "SHIFT_JIS"));
    EXPECT_EQ(d.encoding, "Shift_JIS");
    EXPECT_EQ(d.text, text);
    EXPECT_FALSE(d.lossy);
}

TEST(DetectAndDecode, UnicodeFormsAndByteOrderMarks) {
    struct Case {
        std::string bytes;
        std::string text;
        std::string_view encoding;
        bool lossy;
    };
    // The UTF-16 rows that contain zero bytes give their length, since a string built from a bare
    // literal stops at the first zero. The pair 3D D8 00 DE is D83D DE00, which makes 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. A lone half becomes one U+FFFD and the letter after it
    // survives.
    const Case cases[] = {
        {"plain ascii", "plain ascii", "UTF-8", false},
        {"", "", "UTF-8", false},
        {"caf\xC3\xA9", "caf\xC3\xA9", "UTF-8", false},
        // A valid UTF-8 file keeps its mark in the text.
        {"\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi", "UTF-8", false},
        // A mark followed by invalid UTF-8: the mark is dropped, the bad byte replaced.
        {"\xEF\xBB\xBFh\xFFi", "h\xEF\xBF\xBDi", "UTF-8", true},
        {std::string("\xFF\xFEh\0i\0", 6), "hi", "UTF-16LE", false},
        {std::string("\xFE\xFF\0h\0i", 6), "hi", "UTF-16BE", false},
        {std::string("\xFF\xFEh\0i", 5), "h\xEF\xBF\xBD", "UTF-16LE", true}, // odd trailing byte
        {"\xFF\xFE", "", "UTF-16LE", false},
        // A surrogate pair, and an unpaired one.
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", "UTF-16LE", false},
        {std::string("\xFF\xFE\x3D\xD8h\0", 6), "\xEF\xBF\xBDh", "UTF-16LE", true},
    };
    for (const Case& c : cases) {
        DecodedText d = detect_and_decode(c.bytes);
        EXPECT_EQ(d.text, c.text) << c.text;
        EXPECT_EQ(d.encoding, c.encoding) << c.text;
        EXPECT_EQ(d.lossy, c.lossy) << c.text;
    }
}

// FF is not valid UTF-8, so the guess has to decide. With one byte to go on, the test fixes no
// particular encoding, only that some text is shown.
TEST(DetectAndDecode, AOneByteFileIsDecodedByTheGuess) {
    DecodedText d = detect_and_decode("\xFF");
    EXPECT_FALSE(d.text.empty());
    EXPECT_NE(d.encoding, "replacement");
}

TEST(DetectAndDecode, AnswersThatWouldDecodeToReplacementAreNeverTaken) {
    // The web's replacement decoder turns a whole non-empty file into a single U+FFFD. These
    // answers fall back to windows-1252 instead, which has a character for each byte.
    for (const char* answer : {"ISO-2022-KR", "ISO-2022-CN", "HZ-GB-2312", "iso-2022-cn-ext", "replacement"})
        EXPECT_EQ(encoding_for_detector_answer(answer).name, "windows-1252") << answer;
    // An ISO-2022-KR file (as the detector sees it) still shows its bytes instead of one U+FFFD.
    std::string bytes = "\x1B$)C\x0E\x21\x21\x0F text \x80";
    // The final 80 makes the bytes invalid as UTF-8, so they cannot be accepted as such and must
    // go through the guess.
    DecodedText d = detect_and_decode(bytes);
    EXPECT_NE(d.encoding, "replacement");
    // A single U+FFFD would be 3 bytes long; more than 8 shows that the 15 input bytes were really
    // decoded.
    EXPECT_GT(d.text.size(), 8u);
}

TEST(DetectAndDecode, DetectorNamesMapThroughOurOwnTable) {
    // Names without an encoding of their own here, such as IBM855 and EUC-TW, and the empty answer
    // for no guess end at windows-1252. So does ASCII, which windows-1252 contains.
    const std::pair<const char*, const char*> cases[] = {
        {"ASCII", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"WINDOWS-1251", "windows-1251"},
        {"MAC-CYRILLIC", "x-mac-cyrillic"},
        {"UHC", "EUC-KR"},
        {"TIS-620", "windows-874"},
        {"GB18030", "gb18030"},
        {"SHIFT_JIS", "Shift_JIS"},
        {"IBM855", "windows-1252"},
        {"EUC-TW", "windows-1252"},
        {"", "windows-1252"},
        {"UTF-8", "UTF-8"},
    };
    for (const auto& [answer, name] : cases)
        EXPECT_EQ(encoding_for_detector_answer(answer).name, name) << answer;
}

TEST(DecodeText, InvalidBytesBecomeReplacementsAndSetLossy) {
    // How many replacements appear depends on how far the bytes could have started a character. E2
    // 82 is a good beginning, so it counts once. ED may not be followed by A0, so the three bytes
    // of a surrogate are replaced one by one, and C0 cannot start a character at all.
    const std::pair<std::string, std::string> utf8_cases[] = {
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                             // a truncated sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogates are three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : utf8_cases) {
        DecodedText d = decode_text(utf8_encoding(), in);
        EXPECT_EQ(d.text, out);
        // Valid input comes back unchanged and a replacement alters it, so comparing the two
        // strings gives the expected flag.
        EXPECT_EQ(d.lossy, in != out);
    }
    // Text that already holds U+FFFD is not lossy.
    EXPECT_FALSE(decode_text(utf8_encoding(), "\xEF\xBF\xBD").lossy);

    // 82 opens a two-byte character and the input ends there. The readable part before it must
    // stay, whatever stands for the cut byte.
    DecodedText sjis = decode_text(*encoding_for_label("shift_jis"), "ok\x82");
    EXPECT_TRUE(sjis.lossy);
    EXPECT_EQ(sjis.text.substr(0, 2), "ok");
    DecodedText iso3 = decode_text(*encoding_for_label("iso-8859-3"), "\xA5"); // unassigned there
    EXPECT_TRUE(iso3.lossy);
    EXPECT_EQ(iso3.text, "\xEF\xBF\xBD");
}

TEST(DecodeText, WindowsCodePagesGiveUndefinedBytesTheirControlCharacter) {
    // 80 is the euro sign and 9F is Ÿ, while 81 and 8D have no character in windows-1252 and
    // become U+0081 and U+008D. That mapping can be reversed, so it does not count as lossy.
    DecodedText d = decode_text(windows1252_encoding(), "\x80\x81\x8D\x9F");
    EXPECT_EQ(d.text, "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC5\xB8");
    EXPECT_FALSE(d.lossy);
    // The lower half is ASCII in every single-byte encoding, whatever the converter's own table says.
    EXPECT_EQ(decode_text(*encoding_for_label("ibm866"), "\x1A\x1C\x7F").text, "\x1A\x1C\x7F");
}

TEST(DecodeText, SingleByteTablesAgreeWithTheCLibrary) {
    const std::pair<const char*, const char*> encodings[] = {
        {"iso-8859-16", "ISO-8859-16"},
        {"koi8-r", "KOI8-R"},
        {"windows-1250", "CP1250"},
        {"iso-8859-2", "ISO-8859-2"},
        {"windows-1251", "CP1251"},
        {"iso-8859-15", "ISO-8859-15"},
        {"ibm866", "CP866"},
        {"windows-1253", "CP1253"},
    };
    for (const auto& [label, iconv_name] : encodings) {
        const TextEncoding* enc = encoding_for_label(label);
        ASSERT_NE(enc, nullptr) << label;
        // Only the upper 96 values, A0 to FF, are compared.
        for (int b = 0xA0; b <= 0xFF; ++b) {
            std::string byte(1, static_cast<char>(b));
            // A new descriptor for each byte keeps a failed conversion from affecting the next
            // one.
            iconv_t cd = iconv_open("UTF-8", iconv_name);
            ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << iconv_name;
            char out[8];
            char* in = byte.data();
            std::size_t in_left = 1, out_left = sizeof out;
            char* o = out;
            bool ok = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<std::size_t>(-1);
            iconv_close(cd);
            // Where iconv has no character there is nothing to compare with, so the byte is passed
            // over; windows-1253 leaves D2 unassigned, for example.
            if (!ok)
                continue;
            EXPECT_EQ(decode_text(*enc, byte).text, std::string(out, sizeof out - out_left))
                << label << " byte " << b;
        }
    }
}

TEST(EncodingLabels, ResolveAsTheWebDoes) {
    // Lookup ignores ASCII case and surrounding spaces, then answers with the web's own name for
    // the encoding. Several labels lead to a wider encoding than they say: latin1 and ascii give
    // windows-1252, and gb2312 gives GBK. utf-16 without a byte order means little-endian.
    const std::pair<const char*, const char*> cases[] = {
        {"utf8", "UTF-8"},
        {" UTF-8 ", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"utf-16", "UTF-16LE"},
        {"utf-16be", "UTF-16BE"},
        {"iso-2022-kr", "replacement"},
        {"sjis", "Shift_JIS"},
        {"gb2312", "GBK"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"x-user-defined", "x-user-defined"},
        {"Windows-1258", "windows-1258"},
        {"iso-8859-8-i", "ISO-8859-8-I"},
        {"big5-hkscs", "Big5"},
        {"koi8-ru", "KOI8-U"},
    };
    for (const auto& [label, name] : cases) {
        const TextEncoding* enc = encoding_for_label(label);
        ASSERT_NE(enc, nullptr) << label;
        EXPECT_EQ(enc->name, name) << label;
    }
    // The match is otherwise strict: an inner space, an extra hyphen or a leading no-break space
    // makes the label unknown, and unknown means null, not a default.
    for (const char* bad : {"", "utf-9", "utf 8", "latin-1", "\xC2\xA0utf-8"})
        EXPECT_EQ(encoding_for_label(bad), nullptr) << bad;
}

// UTF-16 is not in the list because it would read ASCII bytes in pairs, as other characters.
TEST(EncodingLabels, EveryConverterTheTableNamesOpens) {
    // Each label of each encoding decodes a plain ASCII text unchanged.
    for (const char* label :
         {"ibm866",        "iso-8859-2",   "iso-8859-3",     "iso-8859-4",   "iso-8859-5",
          "iso-8859-6",    "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i", "iso-8859-10",
          "iso-8859-13",   "iso-8859-14",  "iso-8859-15",    "iso-8859-16",  "koi8-r",
          "koi8-u",        "macintosh",    "windows-874",    "windows-1250", "windows-1251",
          "windows-1252",  "windows-1253", "windows-1254",   "windows-1255", "windows-1256",
          "windows-1257",  "windows-1258", "x-mac-cyrillic", "gbk",          "gb18030",
          "big5",          "euc-jp",       "iso-2022-jp",    "shift_jis",    "euc-kr",
          "x-user-defined"}) {
        const TextEncoding* enc = encoding_for_label(label);
        ASSERT_NE(enc, nullptr) << label;
        DecodedText d = decode_text(*enc, "Hello, world 123");
        EXPECT_EQ(d.text, "Hello, world 123") << label;
        EXPECT_FALSE(d.lossy) << label;
        // encode_text may answer nothing, and an empty answer compares unequal to the text, so a
        // failed conversion is caught here too.
        EXPECT_EQ(encode_text(*enc, "Hello, world 123"), "Hello, world 123") << label;
    }
}

TEST(EncodeText, RoundTripsOrAnswersNothingWhenACharacterDoesNotFit) {
    const TextEncoding& w1252 = *encoding_for_label("latin1");
    EXPECT_EQ(encode_text(w1252, "caf\xC3\xA9"), "caf\xE9");
    // This reverses the decoding rule for undefined bytes: U+0081 goes back to the byte 81, so
    // such a file can be saved unchanged.
    EXPECT_EQ(encode_text(w1252, "\xE2\x82\xAC \xC2\x81"), "\x80 \x81");
    // One character that does not fit refuses the whole text. The caller gets nothing, not a
    // string with substitutes in it.
    EXPECT_FALSE(encode_text(w1252, "caf\xC3\xA9 \xE6\x97\xA5"));
    for (const char* label :
         {"shift_jis", "euc-jp", "iso-2022-jp", "euc-kr", "big5", "gb18030", "gbk", "koi8-r"}) {
        // Each encoding gets a text it can hold: the gb prefix covers gb18030 and gbk, and the
        // three Japanese encodings fall through to the last branch. The labels are wrapped in
        // string_view because comparing plain char pointers would compare addresses.
        const std::string* text = std::string_view(label) == "euc-kr"         ? &kKorean
                                  : std::string_view(label) == "big5"         ? &kChineseTraditional
                                  : std::string_view(label) == "koi8-r"       ? &kRussian
                                  : std::string_view(label).starts_with("gb") ? &kChineseSimplified
                                                                              : &kJapanese;
        const TextEncoding* enc = encoding_for_label(label);
        auto bytes = encode_text(*enc, *text);
        ASSERT_TRUE(bytes) << label;
        EXPECT_EQ(decode_text(*enc, *bytes).text, *text) << label;
    }
    // Shift_JIS has no Hangul and EUC-KR has no emoji, so both must answer nothing.
    EXPECT_FALSE(encode_text(*encoding_for_label("shift_jis"), kKorean));
    EXPECT_FALSE(encode_text(*encoding_for_label("euc-kr"), "\xF0\x9F\x98\x80"));
}

TEST(TrimUnicodeWhitespace, TrimsBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace(" \t utf-8\n "), "utf-8");
    // The spaces here take several bytes each: U+00A0 and U+3000 in front, U+2028 behind. Trimming
    // has to remove whole characters, at the end as well, where the last byte alone does not show
    // what it belongs to.
    EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80latin1\xE2\x80\xA8"), "latin1");
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
    // A malformed byte is kept as it is.
    EXPECT_EQ(trim_unicode_whitespace("\xFF"), "\xFF");
    // Overlong forms of a space and of U+0085 are malformed bytes, not white space.
    EXPECT_EQ(trim_unicode_whitespace("\xC0\xA0x\xE0\x82\x85"), "\xC0\xA0x\xE0\x82\x85");
}

} // namespace
} // namespace quillet
