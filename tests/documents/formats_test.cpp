/*
 * Checks the table that maps file extensions to formats and MIME types, the lookups built on it,
 * and the fingerprint made from a file's time and size. The table is compared row by row with the
 * front end's JSON copy, then held to a fixed size, order and count per format, so a row changed
 * on one side only makes a test fail. The path lookups are driven through literal cases, and the
 * parser gets small tables written in the test itself.
 */
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "documents/formats.h"

namespace quillet {
namespace {

TEST(FormatTable, MatchesTheFrontEndCopyRowForRow) {
    std::ifstream in(std::filesystem::path(QUILLET_SOURCE_ROOT) / "frontend/src/formatTable.json");
    ASSERT_TRUE(in.good());
    nlohmann::json j = nlohmann::json::parse(in);
    auto table = format_table();
    // Has to stop the test on a mismatch, because the loop indexes both tables with the same i.
    ASSERT_EQ(table.size(), j["rows"].size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& row = j["rows"][i];
        EXPECT_EQ(table[i].extension, row[0].get<std::string>()) << i;
        EXPECT_EQ(table[i].format, row[1].get<std::string>()) << i;
        // A JSON row has a third element only when the format carries a MIME type, so the row's
        // length stands for the optional.
        EXPECT_EQ(table[i].mime.has_value(), row.size() == 3) << i;
        if (row.size() == 3) {
            EXPECT_EQ(*table[i].mime, row[2].get<std::string>()) << i;
        }
    }
}

TEST(FormatTable, HoldsEightySixRowsInOrderWithMimeTypesOnlyForBinaryFormats) {
    auto table = format_table();
    ASSERT_EQ(table.size(), 86u);
    EXPECT_EQ(table.front().extension, "md");
    EXPECT_EQ(table[3].extension, "txt");
    EXPECT_EQ(table[72].extension, "makefile");
    EXPECT_EQ(table[73].extension, "pdf");
    EXPECT_EQ(table.back().extension, "avif");
    std::map<std::string, int> counts;
    for (const auto& e : table) {
        ++counts[e.format];
        bool binary = e.format == "image" || e.format == "pdf" || e.format == "docx";
        EXPECT_EQ(e.mime.has_value(), binary) << e.extension;
    }
    // The counts add up to the size asserted above: 2 + 1 + 70 + 1 + 2 + 1 + 9 = 86.
    EXPECT_EQ(counts,
              (std::map<std::string, int>{
                  {"md", 2}, {"mdx", 1}, {"txt", 70}, {"pdf", 1}, {"html", 2}, {"docx", 1}, {"image", 9}}));
}

TEST(FormatTable, ParserSkipsCommentsAndEmptyLinesAndRejectsARowWithoutFormat) {
    // Covers CRLF and a last line with no line end. The fourth column of the png row is ignored,
    // and its MIME type must come out without it.
    auto rows = parse_format_table("# header\r\n\r\nmd\tmd\r\npng\timage\timage/png\textra\nlast\ttxt");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].mime, "image/png");
    EXPECT_EQ(rows[2].extension, "last");
    EXPECT_FALSE(rows[2].mime);
    EXPECT_THROW(parse_format_table("md\r\n"), std::logic_error);
}

TEST(FormatForPath, ClassifiesByExtension) {
    // An empty extension differs from none: "name." is unknown, while "README" is txt. Only the
    // last suffix counts, so "archive.tar.gz" is looked up as gz, and a trailing slash is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/Notes.MD", "md"},
        {"report.Markdown", "md"},
        {"a.JSONC", "txt"},
        {"/src/Makefile", "txt"},
        {"README", "txt"},
        {"/x/.gitignore", "txt"},
        {".env", "txt"},
        {"x.makefile", "txt"},
        {"x.gitignore", "txt"},
        {"archive.tar.gz", "unknown"},
        {"name.", "unknown"},
        {"photo.JPG", "image"},
        {"scan.pdf", "pdf"},
        {"letter.docx", "docx"},
        {"page.htm", "html"},
        {"C:\\Users\\a\\doc.mdx", "mdx"},
        {"/folder.md/", "md"},
        {"/a/..", "txt"},
        {"/", "txt"},
        {"x.\xC3\x89", "unknown"}, // only ASCII letters are lower-cased
        {"x.m\xFF", "txt"},        // not valid UTF-8: no extension
    };
    for (const auto& [path, format] : cases)
        EXPECT_EQ(format_for_path(path), format) << path;
}

TEST(FormatForPath, ImageMimeOnlyForImageRows) {
    EXPECT_EQ(image_mime_for_path("photo.JPG"), "image/jpeg");
    EXPECT_EQ(image_mime_for_path("icon.ico"), "image/x-icon");
    EXPECT_EQ(image_mime_for_path("a.svg"), "image/svg+xml");
    // The pdf row has a MIME type in the table, yet this lookup answers for image rows alone.
    EXPECT_FALSE(image_mime_for_path("scan.pdf"));
    EXPECT_FALSE(image_mime_for_path("README"));
    EXPECT_FALSE(image_mime_for_path("x.unknownext"));
    EXPECT_EQ(require_image_mime(std::nullopt).error(), "unsupported image format");
    EXPECT_EQ(require_image_mime(std::string("image/png")).value(), "image/png");
}

TEST(Fingerprint, WholeMillisecondsSince1970AndZeroBefore) {
    // Fractions are cut, not rounded: 1 s and 999,999,999 ns are 1999.999999 ms, which gives 1999.
    EXPECT_EQ(fingerprint_from_time(1, 999'999'999, 5), (FileFingerprint{1999, 5}));
    EXPECT_EQ(fingerprint_from_time(0, 0, 0), (FileFingerprint{0, 0}));
    // Half a second before 1970 is clamped to 0; the size is kept.
    EXPECT_EQ(fingerprint_from_time(-1, 500'000'000, 7), (FileFingerprint{0, 7}));
    EXPECT_EQ(fingerprint_from_time(1'700'000'000, 123'456'789, 1).mtime_ms, 1'700'000'000'123ull);
    EXPECT_EQ(fingerprint_json({12, 34}).dump(), R"({"mtime_ms":12,"size":34})");
}

} // namespace
} // namespace quillet
