/*
 * Checks the open and save dialog commands against a fake dialog service, a path broker and a
 * temporary folder. A test sets the fake's answer, runs a command through `answered`, then looks
 * at three things: what the command returned, what the broker now permits, and what the fake was
 * asked. The broker and the fake's records last for one fixture test, so grants and asks from
 * earlier steps in that test still count in its later checks. The filter tests need no fixture, as
 * they only compare values computed from the format table.
 */
#include "commands/dialogs.h"

#include <gtest/gtest.h>

#include "documents/formats.h"
#include "files/path_broker.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::test::TempEnv;
using quillet::test::write_file;

namespace {

using Strings = std::vector<std::string>;

// A dialog service that records what it was asked and answers what the test set.
struct FakeDialogs {
    // The default is a successful answer that holds no path, which is how a cancelled dialog
    // looks. A string error in its place stands for a dialog that failed.
    platform::DialogAnswer answer = std::optional<fs::path>{};
    std::vector<platform::FileFilter> filters;
    std::vector<std::optional<std::string>> names;
    std::vector<platform::FileDialogAsk> asks;

    // Both callbacks capture `this`, so the fake must outlive the service and stay at its address.
    // They call `done` before returning, which lets `answered` read the result straight after
    // starting. The first serves open dialogs and the second save dialogs; only the second records
    // a suggested name, so `names` counts saves alone while `filters` and `asks` count both.
    platform::DialogService service() {
        return {[this](const platform::FileDialogAsk& ask, platform::DialogDone done) {
                    filters.push_back(ask.filter);
                    asks.push_back(ask);
                    done(answer);
                },
                [this](const platform::FileDialogAsk& ask, platform::DialogDone done) {
                    filters.push_back(ask.filter);
                    names.push_back(ask.suggested_name);
                    asks.push_back(ask);
                    done(answer);
                },
                {},
                {}};
    }
};

const Caller kMain{"main", 1};

// What a dialog command answers once its dialog has.
DialogResult answered(Later<DialogResult> later) {
    // The callback writes to this local by reference, so the answer has to arrive before the
    // function returns. If it does not, the expectation fails and the caller still gets an error
    // value instead of reading an empty optional.
    std::optional<DialogResult> got;
    later.start([&got](DialogResult r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value()) << "the command answered";
    return got.value_or(std::unexpected(CommandError{CommandErrorKind::other, "no answer"}));
}

struct DialogFixture : ::testing::Test {
    TempEnv env;
    PathBroker broker;
    FakeDialogs fake;
    // Built from `fake`, so it must be declared after it: members are initialised in declaration
    // order.
    platform::DialogService dialogs = fake.service();
    fs::path dir;
    // The commands answer with resolved paths. Resolving the folder first keeps string comparisons
    // valid even when the temporary folder is itself reached through a symbolic link.
    void SetUp() override { dir = fs::canonical(env.work()); }
    void pick(const fs::path& p) { fake.answer = std::optional<fs::path>(p); }
};

} // namespace

TEST(DialogFilters, FromTheFormatTable) {
    const auto open = open_dialog_filter();
    EXPECT_EQ(open.name, "Documents");
    // The open filter has one extension for each row of the format table. This is an ASSERT
    // because `front()` on an empty list would be undefined.
    ASSERT_EQ(open.extensions.size(), format_table().size());
    EXPECT_EQ(open.extensions.front(), "md");
    for (const char* ext : {"gif", "bmp", "svg", "ico", "avif", "pdf", "docx"})
        EXPECT_NE(std::find(open.extensions.begin(), open.extensions.end(), ext), open.extensions.end())
            << ext;

    struct Case {
        std::optional<std::string> format;
        std::string name;
        std::optional<Strings> extensions; // none: the text-and-code list
    };
    // Format names are matched exactly, so "MD" gets the text-and-code list although "md" gets
    // Markdown. A known format without a save filter of its own, such as "pdf", falls back the
    // same way as an unknown or absent one. The image filter for saving is also narrower than the
    // open list, which takes gif and bmp too.
    const Case cases[] = {
        {"md", "Markdown", Strings{"md", "mdx", "markdown"}},
        {"mdx", "Markdown", Strings{"md", "mdx", "markdown"}},
        {"html", "HTML", Strings{"html", "htm"}},
        {"docx", "Word", Strings{"docx"}},
        {"image", "Image", Strings{"png", "jpg", "jpeg", "webp"}},
        {"MD", "Text and code", std::nullopt},
        {"pdf", "Text and code", std::nullopt},
        {"txt", "Text and code", std::nullopt},
        {"unknown", "Text and code", std::nullopt},
        {std::nullopt, "Text and code", std::nullopt},
    };
    const auto text = text_and_code_extensions();
    for (const auto& c : cases) {
        const auto f = save_dialog_filter(c.format);
        EXPECT_EQ(f.name, c.name) << c.format.value_or("(none)");
        EXPECT_EQ(f.extensions, c.extensions.value_or(Strings(text.begin(), text.end())));
    }
    EXPECT_EQ(text.front(), "txt");
    // Every extension offered for text and code must map back to the "txt" format; otherwise a
    // file saved under that filter would be taken for another kind when opened.
    for (const auto& ext : text)
        EXPECT_EQ(format_for_path("x." + ext), "txt") << ext;
}

TEST(DialogFilters, PatternsIgnoreLetterCase) {
    // Each letter becomes a bracket pair of its two cases, while a digit has no case and stays as
    // it is: "json5" ends in a plain 5.
    EXPECT_EQ(platform::any_case_pattern("md"), "*.[mM][dD]");
    EXPECT_EQ(platform::any_case_pattern("json5"), "*.[jJ][sS][oO][nN]5");
}

TEST_F(DialogFixture, OpenGrantsThePickedFile) {
    write_file(dir / "doc.md", "x");
    fs::create_symlink(dir / "doc.md", dir / "link.md");
    // The link is picked, but the key and the grant are for the file it points to.
    pick(dir / "link.md");
    const auto key = answered(open_file_dialog(dialogs, broker, kMain, std::nullopt));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value(), (dir / "doc.md").string());
    EXPECT_TRUE(require_authorized(broker, (dir / "doc.md").string()));
    EXPECT_EQ(fake.filters.at(0).name, "Documents");
}

TEST_F(DialogFixture, CancelAndRefusalsGrantNothing) {
    write_file(dir / "doc.md", "x");
    // Two layers are unwrapped here: `value()` shows that the command succeeded, and the empty
    // optional inside shows that nothing was chosen. Cancelling is therefore not an error.
    EXPECT_EQ(answered(open_file_dialog(dialogs, broker, kMain, std::nullopt)).value(), std::nullopt);
    EXPECT_EQ(
        answered(save_file_dialog(dialogs, broker, kMain, std::nullopt, std::nullopt, std::nullopt)).value(),
        std::nullopt);

    // The service's own message is passed on unchanged, under the `dialog` kind.
    fake.answer = std::unexpected(std::string("the chosen file is not on a local file system"));
    const auto remote = answered(open_file_dialog(dialogs, broker, kMain, std::nullopt));
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(),
              (CommandError{CommandErrorKind::dialog, "the chosen file is not on a local file system"}));

    pick(dir / "gone.md");
    const auto gone = answered(open_file_dialog(dialogs, broker, kMain, std::nullopt));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, CommandErrorKind::file_not_found);

    // A folder that exists resolves without trouble, so saving needs its own check to refuse it as
    // a target.
    pick(dir);
    const auto folder_save =
        answered(save_file_dialog(dialogs, broker, kMain, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(folder_save);
    EXPECT_EQ(folder_save.error(), (CommandError{CommandErrorKind::other, "path is a directory"}));

    // A save target may be new, but its parent folder must exist, since the key is built from the
    // resolved parent.
    pick(dir / "missing" / "new.md");
    const auto no_folder =
        answered(save_file_dialog(dialogs, broker, kMain, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind, CommandErrorKind::file_not_found);

    // Checked last, so that it covers all the cancelled and refused dialogs above. The existing
    // document was never picked, and the missing target was picked but refused.
    EXPECT_FALSE(require_authorized(broker, (dir / "doc.md").string()));
    EXPECT_FALSE(resolve_write_target(broker, (dir / "missing" / "new.md").string()));
}

TEST_F(DialogFixture, SaveGrantsTheTargetForTheNextWrite) {
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "alias");
    // The file does not exist yet, so only its folder can be resolved: alias/new.md becomes
    // real/new.md.
    pick(dir / "alias" / "new.md");
    const auto key = answered(
        save_file_dialog(dialogs, broker, kMain, std::string("notes.md"), std::string("mdx"), std::nullopt));
    // The first test is for success, the second for a chosen path; both must hold before `**key`
    // is read.
    ASSERT_TRUE(key && *key);
    EXPECT_EQ(**key, (dir / "real" / "new.md").string());
    EXPECT_EQ(resolve_write_target(broker, (dir / "real" / "new.md").string()).value(), **key);
    EXPECT_EQ(fake.names.at(0), std::string("notes.md"));
    EXPECT_EQ(fake.filters.at(0).name, "Markdown");

    // An existing file can be picked as a save target too, and its key is resolved in the same
    // way.
    write_file(dir / "real" / "old.txt", "x");
    pick(dir / "alias" / "old.txt");
    EXPECT_EQ(
        answered(save_file_dialog(dialogs, broker, kMain, std::nullopt, std::nullopt, std::nullopt)).value(),
        (dir / "real" / "old.txt").string());
    EXPECT_EQ(fake.names.at(1), std::nullopt);
}

TEST_F(DialogFixture, DialogsStayOverTheirWindowAndStartInTheDocumentsFolder) {
    fs::create_directories(dir / "docs");
    write_file(dir / "docs" / "open.md", "x");
    write_file(dir / "elsewhere.md", "x"); // never granted
    // This grant is what makes docs/open.md usable as a hint for the starting folder. The other
    // file exists as well, so only the missing grant sets the two apart.
    ASSERT_TRUE(grant_existing_file(broker, (dir / "docs" / "open.md").string()));
    struct Case {
        std::optional<std::string> near;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {(dir / "docs" / "open.md").string(), dir / "docs"},
        {(dir / "elsewhere.md").string(), std::nullopt}, // a file the page was not given
        {dir.string(), std::nullopt},                    // a folder is no document
        {std::string("untitled:3"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Clearing the asks each round leaves exactly two to examine, one from the open command
        // and one from the save command. Both must give the same folder for the same hint.
        fake.asks.clear();
        (void)answered(open_file_dialog(dialogs, broker, kMain, c.near));
        (void)answered(save_file_dialog(dialogs, broker, kMain, std::nullopt, std::nullopt, c.near));
        ASSERT_EQ(fake.asks.size(), 2u);
        for (const auto& ask : fake.asks) {
            EXPECT_EQ(ask.folder, c.folder) << c.near.value_or("(none)");
            // The owner is checked even when no folder is suggested, because the window comes from
            // the caller and not from the hint.
            EXPECT_EQ(ask.owner, kMain.window);
        }
    }
}
