/*
 * Checks the way from raw font registry names to the list a caller gets: one name is reduced to
 * its family, a list is merged without regard to case and sorted, and the result is cached after a
 * single enumeration shared by all threads. The last test takes the fonts really installed and
 * passes them through the reduction again.
 */
#include "commands/system_fonts.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_env.h"

using namespace quillet;

namespace {
using Names = std::vector<std::string>;
} // namespace

TEST(SystemFonts, RegistryNamesReduceToFamilies) {
    struct Case {
        const char* name;
        std::optional<std::string> family;
    };
    // Style suffixes come off the end one after another: "Noto Sans Regular Italic" loses "
    // Italic", then " Regular". A name with nothing left after trimming has no family.
    const Case cases[] = {
        {"Arial (TrueType)", "Arial"},
        {"Arial Bold Italic (TrueType)", "Arial"},
        {"@MS Gothic (TrueType)", "MS Gothic"},
        {"  @@ MS Mincho  ", "MS Mincho"},
        {"Segoe UI Semibold Italic (TrueType)", "Segoe UI"},
        {"Segoe UI Light Oblique", "Segoe UI"}, // " Oblique", then " Light"
        {"X Bold", "X Bold"},                   // one byte would remain
        {"XY Bold", "XY"},
        {"Bold", "Bold"},
        {"Noto Sans Regular Italic", "Noto Sans"},
        {"Foo bold", "Foo bold"},                 // suffixes are case-sensitive
        {"Foo\u00a0Bold\u3000", "Foo\u00a0Bold"}, // Unicode white space is trimmed, but is no suffix
        {" (TrueType)", std::nullopt},
        {"@", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font_family_of(c.name), c.family) << c.name;
}

TEST(SystemFonts, OneEntryPerLowerCaseFormFirstSpellingWinsSortedByLowerCase) {
    // "ÉCLAIR Light" first loses its suffix and then meets "Éclair", so lower-casing has to cover
    // letters outside ASCII.
    const Names raw = {"Arial (TrueType)",
                       "Arial Bold (TrueType)",
                       "Zapfino",
                       "Arial Bold Italic (TrueType)",
                       "Arial Italic (TrueType)",
                       "ARIAL",
                       "arial",
                       "Ärger Sans",
                       "Éclair",
                       "ÉCLAIR Light",
                       "Bold"};
    // Lower-case forms: arial, bold, zapfino, ärger sans (0xC3 0xA4), éclair (0xC3 0xA9).
    EXPECT_EQ(reduce_font_names(raw), (Names{"Arial", "Bold", "Zapfino", "Ärger Sans", "Éclair"}));
    // Sorting the spellings themselves would put "Zapfino" first, since capital letters have lower
    // byte values.
    EXPECT_EQ(reduce_font_names({"Zapfino", "arial"}), (Names{"arial", "Zapfino"}));
    EXPECT_TRUE(reduce_font_names({}).empty());
}

TEST(SystemFonts, CacheComputesOnceAcrossThreadsAndHandsOutCopies) {
    FontCache cache;
    std::atomic<int> calls{0};
    const auto enumerate = [&] {
        ++calls;
        return Names{"A", "B"};
    };
    std::vector<std::thread> threads;
    std::vector<Names> got(8);
    // Each thread writes only its own element of a vector sized beforehand, so `got` needs no
    // lock; `i` is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = cached_fonts(cache, enumerate); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 1);
    for (const auto& g : got)
        EXPECT_EQ(g, (Names{"A", "B"}));
    // Emptying the returned list must leave the cached one whole.
    auto copy = cached_fonts(cache, enumerate);
    copy.clear();
    EXPECT_EQ(cached_fonts(cache, enumerate), (Names{"A", "B"}));
}

TEST(SystemFonts, FailedReadIsRetriedByTheNextCaller) {
    FontCache cache;
    int calls = 0;
    // The exception must not leave the cache marked as filled: the second call enumerates again
    // and succeeds.
    const auto failing_once = [&]() -> Names {
        if (++calls == 1)
            throw std::runtime_error("registry unavailable");
        return Names{"A"};
    };
    EXPECT_THROW(cached_fonts(cache, failing_once), std::runtime_error);
    EXPECT_EQ(cached_fonts(cache, failing_once), Names{"A"});
}

TEST(SystemFonts, InstalledFontsAreSortedAndUnique) {
    quillet::test::TempEnv env; // the font registry keeps a per-user cache
    const Names fonts = list_system_fonts();
    // A reduced list passes through unchanged, so one comparison checks order, uniqueness and
    // removed suffixes.
    EXPECT_EQ(reduce_font_names(fonts), fonts);
}
