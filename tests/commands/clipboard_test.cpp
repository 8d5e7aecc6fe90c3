/*
 * Checks how the clipboard's content is turned into files to open, a saved picture or text, tried
 * in that order. FakeClipboard supplies the three answers, and ClipboardFixture joins them to a
 * temporary folder and a fixed time, so the names and ages of saved pictures are known exactly.
 * Paths that are handed out must be granted in the PathBroker, and denied ones must not be. Before
 * that, the steps from pixels to DIB and from DIB to BMP are checked on their own.
 */
#include "commands/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace std::chrono_literals;
using quillet::test::read_file;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

using Clock = std::chrono::system_clock;

// Reads four bytes with the lowest first, and needs at + 4 to lie within the string. The cast to
// unsigned char keeps a byte above 7F from spreading its sign into the higher bits.
std::uint32_t u32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k)
        v |= std::uint32_t{static_cast<unsigned char>(s[at + k])} << (8 * k);
    return v;
}

// A DIB header of `size` bytes with the given fields, padded with `extra` bytes.
std::string dib(std::uint32_t header, std::uint16_t bits, std::uint32_t compression, std::uint32_t used,
                std::size_t extra) {
    // At least 40 bytes are made even for a smaller header, because the fields below reach up to
    // byte 35. A header of 12 thus gives 40 bytes whose size field says 12.
    std::string d(std::max<std::size_t>(header, 40) + extra, '\0');
    for (std::size_t k = 0; k < 4; ++k) {
        // The fields lie where BITMAPINFOHEADER has them, lowest byte first: header size at 0,
        // bits per pixel at 14, compression at 16, colours used at 32.
        d[k] = static_cast<char>((header >> (8 * k)) & 0xFF);
        d[16 + k] = static_cast<char>((compression >> (8 * k)) & 0xFF);
        d[32 + k] = static_cast<char>((used >> (8 * k)) & 0xFF);
    }
    d[14] = static_cast<char>(bits & 0xFF);
    d[15] = static_cast<char>(bits >> 8);
    return d;
}

// Red holds the pixel's index, so a test can tell from a stored pixel where it came from. The
// index fits in a byte for the small pictures used here.
platform::ClipboardImage picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
    platform::ClipboardImage img{w, h, {}};
    for (std::uint32_t i = 0; i < w * h; ++i)
        img.rgba.insert(img.rgba.end(), {static_cast<std::uint8_t>(i), 20, 30, alpha});
    return img;
}

// A clipboard that holds what the test puts in it.
struct FakeClipboard {
    // By default the clipboard is readable and holds nothing. An error put into one of the members
    // plays a read that fails.
    std::expected<std::vector<std::string>, std::string> files = std::vector<std::string>{};
    std::expected<std::optional<platform::ClipboardImage>, std::string> image = std::nullopt;
    std::expected<std::optional<std::string>, std::string> text = std::nullopt;
};

struct ClipboardFixture : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    FakeClipboard fake;
    fs::path dir;
    fs::path folder;
    // Fixed, so that a picture's name, which is made from the time, is known beforehand, and two
    // captures in one test fall on the same instant.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'700'000'000));

    void SetUp() override {
        dir = fs::canonical(env.work());
        folder = dir / "pictures";
    }

    // The functions hold this and look at the members when called, so a test may change fake
    // between captures, but the result must not outlive the fixture.
    ClipboardImportEnv import_env() {
        return ClipboardImportEnv{platform::ClipboardService{[this] { return fake.files; },
                                                             [this] { return fake.image; },
                                                             [this] { return fake.text; }},
                                  [this]() -> std::expected<fs::path, std::string> {
                                      // Also succeeds when the folder is already there, as it is
                                      // for a second capture in one test.
                                      fs::create_directories(folder);
                                      return folder;
                                  },
                                  [this] { return now; }};
    }

    std::expected<ClipboardContent, std::string> capture() { return capture_clipboard(import_env(), broker); }
};

} // namespace

TEST(BmpFromDib, PixelOffsetFromTheHeader) {
    struct Case {
        const char* what;
        std::string dib;
        std::optional<std::uint32_t> offset;
    };
    // The offset is 14 for the file header, plus the DIB header, any colour masks, and a palette
    // of 4 bytes an entry. With 8 bits and 0 colours used the palette has 256 entries: 14 + 40 +
    // 1024 = 1078. Compression 3 brings 12 bytes of masks, giving 66, and 6 brings 16, giving 70.
    // In the refused cases near the end, a DIB of 40 bytes claims a header of 80, and 100 bytes
    // stand where a palette of 1024 is due.
    const Case cases[] = {
        {"24-bit, no palette", dib(40, 24, 0, 0, 12), 54},
        {"8-bit, colours used 0", dib(40, 8, 0, 0, 1024), 1078},
        {"8-bit, 16 colours used", dib(40, 8, 0, 16, 64), 14 + 40 + 64},
        {"1-bit", dib(40, 1, 0, 0, 8), 14 + 40 + 8},
        {"0-bit counts one entry", dib(40, 0, 0, 0, 4), 14 + 40 + 4},
        {"32-bit BI_BITFIELDS", dib(40, 32, 3, 0, 12), 66},
        {"32-bit BI_ALPHABITFIELDS", dib(40, 32, 6, 0, 16), 70},
        {"version 5 header", dib(124, 32, 3, 0, 12), 14 + 124 + 12},
        {"39 bytes", std::string(39, '\0'), std::nullopt},
        {"header size 12", dib(12, 24, 0, 0, 0), std::nullopt},
        {"header past the end", dib(40, 24, 0, 0, 0).replace(0, 1, 1, '\x50'), std::nullopt},
        {"palette past the end", dib(40, 8, 0, 0, 100), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bmp = bmp_from_dib(c.dib);
        ASSERT_EQ(bmp.has_value(), c.offset.has_value()) << c.what;
        if (!bmp)
            continue;
        EXPECT_EQ(bmp->substr(0, 2), "BM") << c.what;
        // The file header gives the size of the whole file at 2, zeros at 6 and the pixel offset
        // at 10. The DIB then follows from byte 14 unchanged.
        EXPECT_EQ(u32(*bmp, 2), c.dib.size() + 14) << c.what;
        EXPECT_EQ(u32(*bmp, 6), 0u) << c.what;
        EXPECT_EQ(u32(*bmp, 10), *c.offset) << c.what;
        EXPECT_EQ(bmp->substr(14), c.dib) << c.what;
    }
}

TEST(DibFromImage, OpaquePicturesUseThreeBytesAndRowsFromTheBottom) {
    const auto opaque = dib_from_image(picture(3, 2, 255));
    ASSERT_TRUE(opaque);
    EXPECT_EQ(u32(*opaque, 0), 40u);
    EXPECT_EQ(u32(*opaque, 4), 3u);
    // The height is positive, which in a DIB means that the rows run from the bottom up.
    EXPECT_EQ(u32(*opaque, 8), 2u);
    EXPECT_EQ(static_cast<unsigned char>((*opaque)[14]), 24);
    EXPECT_EQ(opaque->size(), 40u + 2 * 12); // 9 bytes padded to 12 per row
    // The first stored row is the picture's last: its first pixel is pixel 3 (red = 3), stored B, G, R.
    EXPECT_EQ(static_cast<unsigned char>((*opaque)[40]), 30);
    EXPECT_EQ(static_cast<unsigned char>((*opaque)[42]), 3);

    const auto translucent = dib_from_image(picture(2, 1, 128));
    ASSERT_TRUE(translucent);
    EXPECT_EQ(static_cast<unsigned char>((*translucent)[14]), 32);
    // Pixels are stored blue, green, red, alpha, so the first pixel's alpha is the fourth byte
    // after the 40 of the header.
    EXPECT_EQ(static_cast<unsigned char>((*translucent)[40 + 3]), 128);
    const auto bmp = bmp_from_dib(*translucent);
    ASSERT_TRUE(bmp);
    // 14 + 40 and no more: the 32-bit DIB is made without colour masks, which would have moved the
    // pixels to 66.
    EXPECT_EQ(u32(*bmp, 10), 54u);

    // Neither gives a DIB: the first picture has no pixels, the second has 4 bytes where 2 by 2
    // pixels need 16.
    EXPECT_FALSE(dib_from_image(platform::ClipboardImage{}));
    EXPECT_FALSE(dib_from_image(platform::ClipboardImage{2, 2, std::vector<std::uint8_t>(4)}));
}

TEST(ClipboardPictureName, NanosecondsSince1970) {
    EXPECT_EQ(clipboard_picture_name(Clock::time_point(std::chrono::seconds(1'700'000'000) + 123ns)),
              "clipboard-1700000000000000123.bmp");
    // A time before 1970 counts as 0, so no minus sign gets into the name.
    EXPECT_EQ(clipboard_picture_name(Clock::time_point(-5s)), "clipboard-0.bmp");
}

TEST_F(ClipboardFixture, FilesComeFirstInClipboardOrderAndAreGranted) {
    write_file(dir / "b.md", "b");
    write_file(dir / "a.png", "a");
    fs::create_directory(dir / "folder");
    // The folder and the missing file drop out and appear in neither list of refusals. The other
    // two keep the order of the clipboard, which is not that of the alphabet.
    fake.files = std::vector<std::string>{(dir / "b.md").string(), (dir / "folder").string(),
                                          (dir / "gone.txt").string(), (dir / "a.png").string()};
    fake.text = std::string("also text");
    const auto got = capture();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (ClipboardContent{"files", {(dir / "b.md").string(), (dir / "a.png").string()}, "", "", {}, {}}));
    EXPECT_TRUE(require_authorized(broker, (dir / "b.md").string()));
    // The empty members are left out of the JSON, so a page sees only what belongs to the kind.
    EXPECT_EQ(clipboard_content_json(*got).dump(), R"({"kind":"files","paths":[")" + (dir / "b.md").string() +
                                                       R"(",")" + (dir / "a.png").string() + R"("]})");
}

TEST_F(ClipboardFixture, CopiedFilesWhoseNamesAreNotTextAreListedAsRefused) {
    write_file(dir / "b.md", "b");
    // The byte E9 followed by a dot is not valid UTF-8, though Linux allows it in a file name.
    write_file(dir / "caf\xE9.md", "c");
    // JSON text has to be valid Unicode, so the refused name is shown with U+FFFD in place of the
    // bad byte.
    const std::string shown = (dir / "caf\uFFFD.md").string();
    fake.text = std::string("also text");
    struct Case {
        std::vector<std::string> copied;
        ClipboardContent content;
    };
    const std::vector<Case> cases{
        {{(dir / "caf\xE9.md").string(), (dir / "b.md").string()},
         ClipboardContent{"files", {(dir / "b.md").string()}, "", "", {shown}, {}}},
        // Only refused files: still files, so the user hears of them rather than of the text.
        {{(dir / "caf\xE9.md").string()}, ClipboardContent{"files", {}, "", "", {shown}, {}}},
    };
    for (const auto& c : cases) {
        fake.files = c.copied;
        const auto got = capture();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.content);
        EXPECT_EQ(clipboard_content_json(*got)["refused"], nlohmann::json::array({shown}));
    }
}

TEST_F(ClipboardFixture, CopiedFilesPassTheChecksOfAFollowedLink) {
    // Any page can put a file list on the clipboard; only what a link could open is granted.
    write_file(dir / "notes.md", "n");
    write_file(dir / ".env", "SECRET=1");
    write_file(dir / "tool.exe", "MZ");
    fs::create_symlink("/etc/hostname", dir / "looks.md");
    fake.text = std::string("also text");
    struct Case {
        std::vector<std::string> copied;
        std::vector<std::string> granted;
        std::vector<std::string> denied;
    };
    const std::vector<Case> cases{
        {{"/etc/hostname", (dir / "notes.md").string()}, {(dir / "notes.md").string()}, {"/etc/hostname"}},
        {{"/proc/self/environ"}, {}, {"/proc/self/environ"}},
        // The resolved name decides: a link named like a document that leads into /etc is denied.
        {{(dir / "looks.md").string()}, {}, {(dir / "looks.md").string()}},
        {{(dir / ".env").string(), (dir / "tool.exe").string()},
         {},
         {(dir / ".env").string(), (dir / "tool.exe").string()}},
    };
    for (const auto& c : cases) {
        // A new broker for each case, so that a grant from an earlier one cannot be taken for a
        // grant from this.
        PathBroker fresh;
        fake.files = c.copied;
        const auto got = capture_clipboard(import_env(), fresh);
        ASSERT_TRUE(got);
        // The kind stays files even when every path was denied, so the text that is also on the
        // clipboard is not used instead.
        EXPECT_EQ(got->kind, "files") << c.copied.front();
        EXPECT_EQ(got->paths, c.granted) << c.copied.front();
        EXPECT_EQ(got->denied, c.denied) << c.copied.front();
        for (const auto& d : c.denied) {
            EXPECT_FALSE(require_authorized(fresh, d)) << d;
            // For a link the resolved name is tried too: a grant for looks.md might have been
            // stored as /etc/hostname and would not show under the link's own name.
            if (auto canonical = fs::weakly_canonical(d); !canonical.empty()) {
                EXPECT_FALSE(require_authorized(fresh, canonical.string())) << canonical;
            }
        }
        EXPECT_EQ(clipboard_content_json(*got)["denied"], nlohmann::json(c.denied));
    }
}

TEST_F(ClipboardFixture, APictureIsWrittenPrivatelyAndGranted) {
    fs::create_directory(dir / "folder");
    fake.files = std::vector<std::string>{(dir / "folder").string()}; // refused: the picture is tried
    fake.image = picture(4, 4, 255);
    fake.text = std::string("also text");
    const auto got = capture();
    ASSERT_TRUE(got) << got.error();
    const fs::path written = folder / clipboard_picture_name(now);
    EXPECT_EQ(*got, (ClipboardContent{"image", {}, written.string(), "", {}, {}}));
    EXPECT_TRUE(require_authorized(broker, written.string()));
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // Only the owner may read or write the file, since it holds whatever the user copied.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file must match the two conversions done by hand: 14 + 40 + 4 rows of 12 bytes, 102
    // bytes in all.
    EXPECT_EQ(read_file(written), *bmp_from_dib(*dib_from_image(picture(4, 4, 255))));
    EXPECT_EQ(clipboard_content_json(*got).dump(),
              R"({"kind":"image","path":")" + written.string() + R"("})");

    // A second picture in the same nanosecond gets a name of its own; the first is untouched.
    const auto again = capture();
    ASSERT_TRUE(again);
    EXPECT_NE(again->path, written.string());
    EXPECT_EQ(read_file(written), *bmp_from_dib(*dib_from_image(picture(4, 4, 255))));
}

TEST_F(ClipboardFixture, APictureNeverWritesThroughALink) {
    fs::create_directories(folder);
    write_file(dir / "victim", "keep");
    // The link stands at the very name the capture will try first. A write that followed it would
    // replace the text in victim.
    fs::create_symlink(dir / "victim", folder / clipboard_picture_name(now));
    fake.image = picture(1, 1, 255);
    const auto got = capture();
    ASSERT_TRUE(got);
    EXPECT_NE(got->path, (folder / clipboard_picture_name(now)).string());
    EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST_F(ClipboardFixture, PicturesOlderThanAnHourGoWhenANewOneIsWritten) {
    fs::create_directories(folder);
    const auto stamp = [&](const char* name, std::chrono::seconds age) {
        write_file(folder / name, "old");
        // Ages count back from the fixture's fixed time, not from the real clock, because that is
        // the time the capture is given.
        const auto t =
            std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0);
    };
    // 5400 seconds are past the hour and the file goes; 2700 stay, and so do exactly 3600, so a
    // picture has to be older than an hour, not just as old.
    stamp("from-10-00.bmp", 90min);
    stamp("from-10-45.bmp", 45min);
    stamp("exactly-an-hour.bmp", 3600s);
    fs::create_directory(folder / "sub");
    fake.image = picture(1, 1, 255);
    ASSERT_TRUE(capture());
    EXPECT_FALSE(fs::exists(folder / "from-10-00.bmp"));
    EXPECT_TRUE(fs::exists(folder / "from-10-45.bmp"));
    EXPECT_TRUE(fs::exists(folder / "exactly-an-hour.bmp"));
    EXPECT_TRUE(fs::exists(folder / "sub"));
    EXPECT_TRUE(fs::exists(folder / clipboard_picture_name(now)));
}

TEST_F(ClipboardFixture, TextIsTheLastResort) {
    struct Case {
        std::optional<std::string> text;
        ClipboardContent expected;
    };
    // Text ends at its first zero byte, so the 12 bytes of the second case give only the six
    // letters before it. If nothing is left, the result is the empty content, the same as for no
    // text at all.
    const Case cases[] = {
        {std::string("https://example.org/"), {"text", {}, "", "https://example.org/", {}, {}}},
        {std::string("before\0after", 12), {"text", {}, "", "before", {}, {}}},
        {std::string("\0after", 6), {}},
        {std::string(), {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        fake.text = c.text;
        EXPECT_EQ(capture(), c.expected);
    }
    fake.image = platform::ClipboardImage{}; // an unusable picture counts as none
    fake.text = std::string("t");
    EXPECT_EQ(capture()->kind, "text");
    EXPECT_EQ(clipboard_content_json(ClipboardContent{}).dump(), R"({"kind":"empty"})");
}

TEST_F(ClipboardFixture, ClipboardAndFolderFailuresReject) {
    // The files are asked for first, so a failure there ends the capture. Its text reaches the
    // caller unchanged under the clipboard kind.
    fake.files = std::unexpected(std::string("the clipboard could not be read: no answer came in time"));
    const auto busy = read_clipboard_content(import_env(), broker);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), (CommandError{CommandErrorKind::clipboard,
                                          "the clipboard could not be read: no answer came in time"}));

    // The file list has to be readable again, or the capture would stop there and the folder would
    // not be asked for.
    fake.files = std::vector<std::string>{};
    fake.image = picture(1, 1, 255);
    auto no_folder = import_env();
    no_folder.picture_folder = []() -> std::expected<fs::path, std::string> {
        return std::unexpected(std::string("Permission denied"));
    };
    const auto failed = read_clipboard_content(no_folder, broker);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (CommandError{CommandErrorKind::clipboard, "Permission denied"}));
}

TEST(ClipboardFolder, IsInsideThePrivateTemporaryFolder) {
    TempEnv env;
    // The TempEnv has to be alive by now, since the folder is expected directly under the runtime
    // folder it provides.
    const auto folder = system_clipboard_import().picture_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->filename(), "quillet-clipboard");
    EXPECT_EQ(folder->parent_path(), env.runtime_dir());
    struct stat st {};
    // lstat does not follow a link, and on Linux a link itself shows mode 0777, so the check for
    // 0700 also rules out a link in the folder's place.
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
