/*
 * Tests how images sharing a folder are ordered, listed and granted, and how one image is handed
 * to an external program. The listing tests write files into a temporary folder, grant one of them
 * in a PathBroker, then check both the returned keys and which names became authorized. To make a
 * listing fail half way, the binary supplies its own readdir, steered by an atomic counter that
 * the failing test sets and must put back. The editor tests fill a DesktopLauncher with lambdas
 * that record what they are asked to start.
 */
#include "commands/images.h"

#include <atomic>
#include <cerrno>
#include <optional>

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

// Folder listings of this test binary pass through here, so a test can make one fail part way the
// way a failing disk or a network folder does. Entries left before the failure; negative: never fail.
std::atomic<int> g_entries_before_failure{-1};

} // namespace

// The label gives this function the symbol name readdir while its C++ name stays distinct from the
// one in dirent.h. It needs a separate declaration because GCC does not accept the label on a
// definition. With dynamic linking the executable's symbol is found before the C library's, so
// calls from shared libraries arrive here too.
extern "C" struct dirent* quillet_test_readdir(DIR* dir) __asm__("readdir");
extern "C" struct dirent* quillet_test_readdir(DIR* dir) {
    using Real = struct dirent* (*)(DIR*);
    // RTLD_NEXT looks for the next definition after this one, which is the real function. Calling
    // readdir by name would come straight back here. The static is initialised once, on the first
    // call.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readdir"));
    // readdir returns null both at the end of a folder and on failure, and errno alone tells the
    // two apart, so it has to be set here. The counter stays at zero, so later calls keep failing
    // until a test changes it.
    if (g_entries_before_failure.load() == 0) {
        errno = EIO;
        return nullptr;
    }
    // Counts down once for each call let through: a start value of 4 gives four real results, and
    // the fifth call fails.
    if (g_entries_before_failure.load() > 0)
        --g_entries_before_failure;
    return real(dir);
}

namespace {

// Turns the ordering into -1, 0 or 1, so a table can store the expected result and negate it for
// the swapped arguments.
int sign(std::strong_ordering o) {
    return o < 0 ? -1 : o > 0 ? 1 : 0;
}

struct ImagesFixture : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    fs::path dir;

    void SetUp() override {
        dir = fs::canonical(env.work());
        fs::create_directories(dir / "pics");
        // Listings run in this sub-folder, which leaves the work folder above it free for files
        // that lie outside the listed folder but still inside the temporary one.
        dir /= "pics";
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // The content is a plain "x", so these tests treat a file as an image by its name alone.
    // value() throws when the grant fails, which ends the test.
    std::string grant(const std::string& name) {
        write_file(dir / name, "x");
        return grant_existing_file(broker, at(name)).value();
    }
};

} // namespace

TEST(CompareImageNames, NaturalOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Digit runs compare as numbers: "img2" comes before "img10" because 2 < 10, although '1'
    // sorts before '2' as text. At equal value the shorter run goes first, so "a1" precedes "a01".
    // Case is ignored for ASCII letters, while "É" and "é" stay apart. The twenty-digit run
    // exceeds the signed 64-bit maximum of 9223372036854775807, so a conversion to that type would
    // overflow.
    const Case cases[] = {
        {"img1.png", "img2.png", -1},
        {"img2.png", "img10.png", -1},
        {"Img2.png", "img10.png", -1},
        {"img1.png", "Img2.png", -1},
        {"a.png", "a1.png", -1},
        {"a1.png", "a01.png", -1},
        {"a01.png", "a1.png", 1},
        {"IMG1.png", "img1.png", 0},
        {"Z.png", "É.png", -1},
        {"É.png", "é.png", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"", "a", -1},
        {"a000", "a0", 1},
        {"a0", "a", 1},
        {"x99y", "x100y", -1},
        {"x007b", "x7a", 1},
        {"12345678901234567890", "9", 1},
        {"a_b", "a-b", 1}, // '_' (95) after '-' (45)
        // A malformed sequence is a U+FFFD, never the character an overlong form would spell.
        {"a\xC0\xA1", "a!", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_image_names(c.a, c.b)), c.order) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign. Sorting with a comparison that contradicts
        // itself has undefined results.
        EXPECT_EQ(sign(compare_image_names(c.b, c.a)), -c.order) << c.b << " vs " << c.a;
    }
}

TEST_F(ImagesFixture, ListsImagesInViewingOrderAndGrantsThem) {
    for (const char* name : {"img10.png", "img2.png", "Img2.png", "img1.png", "photo.PNG", "scan.Jpeg",
                             "notes.txt", "a.gif", "z.avif"})
        write_file(dir / name, "x");
    // This folder, the link to nowhere, the image one level down and the link leading out of the
    // folder all carry image names, and all must be left out.
    fs::create_directory(dir / "shots.png");
    fs::create_symlink(dir / "missing.png", dir / "x.png");
    fs::create_directories(dir / "sub");
    write_file(dir / "sub" / "deep.png", "x");
    write_file(env.work() / "outside.png", "x");
    fs::create_symlink(env.work() / "outside.png", dir / "elsewhere.png");
    // Links to an image of this folder, one sorting right after it and one far from it.
    fs::create_symlink(dir / "a.gif", dir / "a.gif.png");
    fs::create_symlink(dir / "a.gif", dir / "zz.png");

    const std::string asked = grant_existing_file(broker, at("img2.png")).value();
    // Eight keys are expected: the nine files written first, less notes.txt. The two links to
    // a.gif resolve to a file already listed, so they add nothing.
    auto listed = list_sibling_images(broker, asked);
    ASSERT_TRUE(listed) << listed.error().message;

    // "img2.png" and "Img2.png" compare equal and keep the listing order, which the system chooses.
    ASSERT_EQ(listed->size(), 8u);
    EXPECT_EQ((*listed)[0], at("a.gif"));
    EXPECT_EQ((*listed)[1], at("img1.png"));
    EXPECT_TRUE(((*listed)[2] == at("img2.png") && (*listed)[3] == at("Img2.png")) ||
                ((*listed)[2] == at("Img2.png") && (*listed)[3] == at("img2.png")));
    EXPECT_EQ((*listed)[4], at("img10.png"));
    EXPECT_EQ((*listed)[5], at("photo.PNG"));
    EXPECT_EQ((*listed)[6], at("scan.Jpeg"));
    EXPECT_EQ((*listed)[7], at("z.avif"));

    // The test itself granted img2.png alone; the other grants can only have come from the
    // listing.
    for (const auto& key : *listed)
        EXPECT_TRUE(require_authorized(broker, key)) << key;
    EXPECT_FALSE(require_authorized(broker, at("notes.txt")));
}

// The image asked about is part of its own answer, so a folder with one image gives a list of one
// and not an empty list.
TEST_F(ImagesFixture, LoneImageAnswersItself) {
    const std::string key = grant("only.webp");
    EXPECT_EQ(list_sibling_images(broker, key), (std::vector<std::string>{key}));
}

TEST_F(ImagesFixture, RefusalsGrantNothing) {
    write_file(dir / "a.png", "x");
    write_file(dir / "b.png", "x");
    // a.png exists but was not granted, so asking about it must not open up its neighbours.
    const auto never = list_sibling_images(broker, at("a.png"));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().kind, CommandErrorKind::broker_denied);
    EXPECT_FALSE(require_authorized(broker, at("b.png")));

    const std::string text = grant("notes.md");
    const auto not_image = list_sibling_images(broker, text);
    ASSERT_FALSE(not_image);
    EXPECT_EQ(not_image.error().kind, CommandErrorKind::unsupported_format);
    EXPECT_FALSE(require_authorized(broker, at("a.png")));

    // A grant does not stand in for the file: once it is deleted, the answer is file_not_found
    // even though the key was granted before.
    const std::string gone = grant("gone.png");
    fs::remove(dir / "gone.png");
    const auto missing = list_sibling_images(broker, gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::file_not_found);
}

// A folder that cannot be read and a folder without images give different answers, an error and an
// empty list, so a caller can tell them apart.
TEST_F(ImagesFixture, UnlistableFolderIsAnIoError) {
    EXPECT_FALSE(collect_sibling_images(dir / "nope"));
    const auto listed = collect_sibling_images(dir);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST_F(ImagesFixture, ListingThatFailsPartWayIsAnError) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"})
        write_file(dir / name, "x");
    const std::string asked = grant_existing_file(broker, at("a.png")).value();
    // This run has the counter switched off and shows that all six images are found when nothing
    // fails.
    ASSERT_EQ(list_sibling_images(broker, asked)->size(), 6u);

    // The first listing granted all six images in the fixture's broker, so a new one is needed to
    // see that a failed listing grants nothing.
    PathBroker fresh;
    const std::string again = grant_existing_file(fresh, at("a.png")).value();
    // The folder's own two entries and two images go by before the listing fails.
    g_entries_before_failure = 4;
    const auto listed = list_sibling_images(fresh, again);
    // The listing above ran the counter down to zero, so it is set again to let this second
    // listing get equally far.
    g_entries_before_failure = 4;
    const auto collected = collect_sibling_images(dir);
    // Restored before the assertions: a failed ASSERT leaves the test at once, and the counter
    // would go on breaking listings in the rest of the binary.
    g_entries_before_failure = -1;
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, CommandErrorKind::io);
    ASSERT_FALSE(collected);
    // Error codes are equal only if their categories match as well as their numbers, so this also
    // fixes the generic category.
    EXPECT_EQ(collected.error(), std::error_code(EIO, std::generic_category()));
    for (const char* name : {"b.png", "c.png", "d.png", "e.png", "f.png"})
        EXPECT_FALSE(require_authorized(fresh, at(name))) << name;
}

TEST_F(ImagesFixture, ExternalEditorIsThePaintProgramThenTheDefaultOne) {
    using Result = std::expected<void, std::string>;
    struct Case {
        const char* what;
        Result paint;
        Result fallback;
        std::vector<std::string> started;
        std::optional<CommandError> error;
    };
    const std::string image = grant("shot.png");
    const std::string uri = "file://" + (dir / "shot.png").string();
    // The paint program gets the plain path and the default one a file URI. The second is tried
    // only after the first fails, and when both fail it is the second one's message that is
    // returned.
    const std::vector<Case> cases{
        {"the paint program starts", Result{}, Result{}, {"paint " + image}, std::nullopt},
        {"no paint program: the default one",
         std::unexpected("no paint program is registered for image/png"),
         Result{},
         {"paint " + image, "open " + uri},
         std::nullopt},
        {"neither starts",
         std::unexpected("Failed to execute child process"),
         std::unexpected("No application is registered as handling this file"),
         {"paint " + image, "open " + uri},
         CommandError{CommandErrorKind::other, "No application is registered as handling this file"}},
    };
    for (const auto& c : cases) {
        // The list and the launcher are new for each row, so calls from an earlier row cannot
        // satisfy a later one.
        std::vector<std::string> started;
        platform::DesktopLauncher launcher;
        launcher.open_in_paint_program = [&](const fs::path& file) {
            started.push_back("paint " + file.string());
            return c.paint;
        };
        launcher.open_uri = [&](const std::string& u) {
            started.push_back("open " + u);
            return c.fallback;
        };
        const auto answer = edit_image_external(broker, image, launcher);
        EXPECT_EQ(started, c.started) << c.what;
        if (c.error)
            EXPECT_EQ(answer, std::unexpected(*c.error)) << c.what;
        else
            EXPECT_TRUE(answer) << c.what;
    }
}

TEST_F(ImagesFixture, ExternalEditorGetsOnlyGrantedImages) {
    std::vector<std::string> opened;
    platform::DesktopLauncher launcher;
    // Only open_uri is set here; the image is expected to arrive there with the paint program
    // member left as constructed.
    launcher.open_uri = [&](const std::string& uri) -> std::expected<void, std::string> {
        opened.push_back(uri);
        return {};
    };
    const std::string image = grant("my pic.jpg");
    ASSERT_TRUE(edit_image_external(broker, image, launcher));
    // The space must be written as %20, because a raw space is not allowed in a URI.
    EXPECT_EQ(opened, std::vector<std::string>{"file://" + (dir / "my%20pic.jpg").string()});

    // The script is granted, so the refusal has to come from its type: a grant alone does not let
    // a file reach an external program here.
    const std::string script = grant("run.sh");
    const auto refused = edit_image_external(broker, script, launcher);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CommandErrorKind::unsupported_format);

    write_file(dir / "never.png", "x");
    const auto denied = edit_image_external(broker, at("never.png"), launcher);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind, CommandErrorKind::broker_denied);
    // Still the single entry from the first call, so neither refusal got as far as the launcher.
    EXPECT_EQ(opened.size(), 1u);

    launcher.open_uri = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("No application is registered as handling this file"));
    };
    const auto failed = edit_image_external(broker, image, launcher);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              (CommandError{CommandErrorKind::other, "No application is registered as handling this file"}));
}
