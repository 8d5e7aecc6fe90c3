/*
 * Checks with tables that malformed UTF-8 is found and replaced, and that a cut to a byte limit
 * does not split a character.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, ValidatesAndReplacesMalformedBytes) {
    struct Case {
        std::string text;
        bool valid;
        std::string replaced;
    };
    // U+FFFD in UTF-8. The cases expect one for each malformed byte, not one for each sequence, so
    // the three bytes of a surrogate give three.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false, "a" + r + "b"},
        {"\xC0\xAF", false, r + r},                 // overlong "/"
        {"\xED\xA0\x80", false, r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r}, // above U+10FFFF
        {"cut \xE2\x82", false, "cut " + r + r},    // truncated at the end
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillet::is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(quillet::utf8_replace_invalid(c.text), c.replaced) << c.text;
    }
}

TEST(Utf8, CutKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string cut;
    };
    // The ellipsis is added beyond the limit, not counted in it: six letters within 3 give three
    // letters and these three bytes. A four-byte character within 3 leaves the ellipsis alone.
    const std::string more = "\xE2\x80\xA6";
    const Case cases[] = {
        {"short", 5, "short"},
        {"longer", 3, "lon" + more},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC" + more}, // never half of a euro sign
        {"\xF0\x9F\x98\x80", 3, more},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quillet::utf8_cut(c.text, c.max), c.cut) << c.text << " within " << c.max;
}
