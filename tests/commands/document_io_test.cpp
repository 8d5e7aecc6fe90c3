/*
 * Checks reading, writing and fingerprinting of documents on real files in a temporary folder.
 * Fixture tests first obtain a key from the path broker, through `granted` for a file with
 * contents or `new_target` for a save target, and pass that key to the command under test. They
 * then compare the returned record or error with the bytes on disk and with what the broker
 * remembers, such as stream tokens and recent writes. The last test sends the same commands
 * through the dispatcher, with a broker and an in-memory database held in the application state.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/piece_stream.h"
#include "commands/document_io.h"
#include "files/path_broker.h"
#include "startup/dispatcher.h"
#include "state/app_state_members.h"
#include "store/library_tables.h"
#include "support/answers.h"
#include "support/pieces.h"
#include "support/temp_env.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct DocumentIo : ::testing::Test {
    test::TempEnv env;
    PathBroker broker;

    // Writes the file before asking for the grant, since the grant is for an existing file. The
    // returned key, not the joined path, is what the tests hand to the commands. A failed grant
    // yields an empty key, so the test goes on and fails at its next step.
    std::string granted(const std::string& name, const std::string& bytes) {
        fs::path p = env.work() / name;
        write_file(p, bytes);
        auto key = grant_existing_file(broker, p.string());
        EXPECT_TRUE(key) << name;
        return key.value_or("");
    }
    // A save target that does not exist yet, granted as the save dialog grants it.
    std::string new_target(const std::string& name) {
        // Only the folder is resolved, because `fs::canonical` fails on a path that does not
        // exist. The name is then appended to the resolved folder.
        fs::path canonical = fs::canonical(env.work()) / name;
        auto key = grant_path(broker, canonical);
        EXPECT_TRUE(key);
        return key.value_or("");
    }
};

TEST_F(DocumentIo, ReadAnswersTheRecordWithItsKeysInOrder) {
    std::string key = granted("notes.md", "# Hello\n");
    // A null database is accepted: the record still has `last_view` and `view_meta`, and the view
    // checked below is null.
    auto r = read_document(broker, nullptr, key);
    ASSERT_TRUE(r) << r.error().message;
    // The keys are gathered by iteration because their order is part of the contract; looking them
    // up by name would not show a change of order.
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "content", "last_view", "view_meta", "lossy",
                                              "encoding", "mtime_ms", "size", "stream_token"}));
    EXPECT_EQ((*r)["path"], key);
    EXPECT_EQ((*r)["content"], "# Hello\n");
    EXPECT_EQ((*r)["encoding"], "UTF-8");
    EXPECT_EQ((*r)["lossy"], false);
    // Seven visible characters and spaces plus the newline make 8 bytes.
    EXPECT_EQ((*r)["size"], 8);
    EXPECT_TRUE((*r)["stream_token"].is_null());
    EXPECT_TRUE((*r)["last_view"].is_null());
    // The expected time comes from a separate `stat` of the same file, put through the same
    // fingerprint function, so both sides use the same rounding.
    struct stat st {};
    ::stat(key.c_str(), &st);
    EXPECT_EQ((*r)["mtime_ms"], file_fingerprint_of(st).mtime_ms);
}

// A save of a file with a second name, cut part-way through by the death of its process, is made
// whole before the file is next read, and the record says what was found.
TEST_F(DocumentIo, ReadSettlesACutSaveAndSaysSo) {
    struct Case {
        const char* name;
        const char* format_file;
        bool with_temp;
        const char* outcome;
        const char* content;
    };
    // "NEWold" is what remains when three new bytes have been written over "oldold". With the
    // temporary file present, the save can be finished and the file becomes "NEW". With the backup
    // alone, the new contents are not known in full, so the file stays as found and the backup is
    // kept and reported.
    for (const Case c : {Case{"text", "notes.txt", true, "restored_new", "NEW"},
                         Case{"image", "photo.png", true, "restored_new", "NEW"},
                         Case{"backup alone", "kept.txt", false, "backup_kept", "NEWold"}}) {
        std::string key = granted(c.format_file, "NEWold");
        // The hard link gives the file its second name, the situation in which a save leaves these
        // two kinds of side file.
        ASSERT_EQ(::link(key.c_str(), (env.work() / (std::string(c.format_file) + ".link")).c_str()), 0);
        // Yields the id of a process that has ended, for use in the side files' names. The child
        // leaves through `_exit`, so it does not run the test program's exit handlers or flush its
        // copied buffers. Waiting for it matters, because an unreaped child still holds its
        // process id.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        const std::string pid = std::to_string(child);
        if (c.with_temp)
            write_file(env.work() / ("." + std::string(c.format_file) + ".ql-tmp-" + pid), "NEW");
        // The backup holds the whole old contents, "oldold", and is present in all three cases.
        write_file(env.work() / ("." + std::string(c.format_file) + ".ql-bak-" + pid), "oldold");
        auto r = read_document(broker, nullptr, key);
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_TRUE(r->contains("save_recovery")) << c.name;
        EXPECT_EQ((*r)["save_recovery"]["outcome"], c.outcome) << c.name;
        EXPECT_EQ(read_file(key), c.content) << c.name;
        // Only the text case compares the record's content; for the others the file on disk is the
        // evidence.
        if (std::string(c.format_file) == "notes.txt") {
            EXPECT_EQ((*r)["content"], c.content);
        }
        if (std::string(c.outcome) == "backup_kept") {
            // The backup is reported by its bare file name, without the folder.
            EXPECT_EQ((*r)["save_recovery"]["backup"], "." + std::string(c.format_file) + ".ql-bak-" + pid);
        } else {
            EXPECT_TRUE((*r)["save_recovery"]["backup"].is_null()) << c.name;
        }
        // Nothing is left to find the next time.
        auto again = read_document(broker, nullptr, key);
        ASSERT_TRUE(again);
        // A finished recovery removes what it found, so the second read has nothing to report. A
        // kept backup is still there and is reported again.
        EXPECT_EQ(again->contains("save_recovery"), std::string(c.outcome) == "backup_kept") << c.name;
    }
}

TEST_F(DocumentIo, ReadAnswersTheStoredViewState) {
    auto conn = open_connection(":memory:");
    ASSERT_TRUE(conn);
    // The database gets a log function that drops its input and a second function that returns a
    // fixed 1, so the outcome does not depend on the surroundings.
    auto db = configure_database(std::move(*conn), {[](std::string_view) {}, [] { return std::int64_t{1}; }});
    ASSERT_TRUE(db);
    std::string key = granted("a.md", "x");
    // The row is stored under the same key that the read uses. `view_meta` comes back as the
    // stored string, not as a parsed object.
    ASSERT_TRUE(save_view_state_row(**db, key, "md", "split", std::string(R"({"scroll":3})")));
    auto r = read_document(broker, db->get(), key);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["last_view"], "split");
    EXPECT_EQ((*r)["view_meta"], R"({"scroll":3})");
    // A document with no stored row answers nulls even with a database at hand, just as it does
    // without one.
    std::string other = granted("b.md", "y");
    auto none = read_document(broker, db->get(), other);
    EXPECT_TRUE((*none)["last_view"].is_null());
    EXPECT_TRUE((*none)["view_meta"].is_null());
}

TEST_F(DocumentIo, ReadRefusals) {
    // The file exists but has no grant, so the refusal can only be about authorization and not
    // about a missing file.
    write_file(env.work() / "secret.md", "x");
    auto denied = read_document(broker, nullptr, (env.work() / "secret.md").string());
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), (CommandError{CommandErrorKind::other, std::string(kPathNotAuthorizedOpen)}));

    // This one is granted, which gets it past the authorization check; the refusal then comes from
    // its type.
    std::string odd = granted("archive.tar.gz", "x");
    auto unsupported = read_document(broker, nullptr, odd);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error(),
              (CommandError{CommandErrorKind::unsupported_format,
                            "unsupported file type; Quillet does not open this format"}));
}

TEST_F(DocumentIo, SizeCapsAreInclusive) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool ok;
        const char* message;
    };
    // Each capped kind is tried at its limit and one byte beyond. The PDF is accepted at twice the
    // Word limit, which shows that the Word cap does not apply to it.
    const Case cases[] = {
        {"exact.txt", kTextDocumentCap, true, ""},
        {"over.txt", kTextDocumentCap + 1, false, "text document is too large to open safely"},
        {"exact.png", kImageDocumentCap, true, ""},
        {"over.png", kImageDocumentCap + 1, false, "image is too large to open through this build"},
        {"exact.docx", kWordDocumentCap, true, ""},
        {"over.docx", kWordDocumentCap + 1, false, "Word document is too large to open through this build"},
        {"huge.pdf", kWordDocumentCap * 2, true, ""},
    };
    for (const Case& c : cases) {
        std::string key = granted(c.name, "");
        // Growing an empty file sets its length without the test having to build or write that
        // much data; the added bytes read as zeros.
        fs::resize_file(key, c.size);
        auto r = read_document(broker, nullptr, key);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ((*r)["size"], c.size) << c.name;
        } else {
            EXPECT_EQ(r.error(), (CommandError{CommandErrorKind::document_too_large, c.message})) << c.name;
        }
    }
}

TEST_F(DocumentIo, BinaryDocumentsAnswerAFreshStreamTokenAndNoContent) {
    std::string key = granted("scan.pdf", "%PDF-1.7");
    auto first = read_document(broker, nullptr, key);
    auto second = read_document(broker, nullptr, key);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["content"], "");
    EXPECT_EQ((*first)["encoding"], "UTF-8");
    std::string t1 = (*first)["stream_token"], t2 = (*second)["stream_token"];
    EXPECT_TRUE(t1.starts_with("stream-"));
    EXPECT_NE(t1, t2);
    // Reading the same document again retires the earlier token, so at this point only the second
    // one can be looked up. The tokens must be checked after both reads for this to show.
    EXPECT_FALSE(*lookup_stream_token(broker, t1));
    EXPECT_TRUE(*lookup_stream_token(broker, t2));

    // The upper-case extension is still recognised as an image. Images report "binary" as their
    // encoding, while the PDF above reports "UTF-8".
    auto image = read_document(broker, nullptr, granted("photo.JPG", "\xFF\xD8"));
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)["encoding"], "binary");
    EXPECT_EQ((*image)["lossy"], false);
}

TEST_F(DocumentIo, LegacyTextIsDecodedAndWrittenBackInItsEncoding) {
    // "café crème, déjà vu" in windows-1252, with enough text for the detector.
    std::string latin;
    // Each accented letter is a single byte here, such as E9 for é, which is not valid UTF-8 in
    // these positions. Repeating the sentence eight times gives the detector more to judge by.
    for (int i = 0; i < 8; ++i)
        latin += "Le caf\xE9 cr\xE8me \xE9tait d\xE9j\xE0 servi \xE0 l'h\xF4tel. ";
    std::string key = granted("old.txt", latin);
    auto r = read_document(broker, nullptr, key);
    ASSERT_TRUE(r);
    std::string encoding = (*r)["encoding"];
    EXPECT_EQ(encoding, "windows-1252");
    // The content in the record is UTF-8, so this write has to convert it back. Passing on the
    // encoding the read reported is what makes the final file byte for byte the same as the first.
    auto w = write_document(broker, key, (*r)["content"].get<std::string>(), encoding);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(*w, "windows-1252");
    EXPECT_EQ(read_file(key), latin);
}

TEST_F(DocumentIo, LoadRefusesWhatIsNotARegularFileWithoutBlocking) {
    fs::path fifo = env.work() / "pipe.md";
    // Opening a pipe for reading normally waits for a writer, and none exists here. A loader that
    // opened it in the ordinary way would hang the test instead of failing it. A text name and a
    // PDF name are both tried.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_document_contents(fifo).error(), kPathNotAFile);
    fs::path fifo_pdf = env.work() / "pipe.pdf";
    ASSERT_EQ(::mkfifo(fifo_pdf.c_str(), 0600), 0);
    EXPECT_EQ(load_document_contents(fifo_pdf).error(), kPathNotAFile);
    fs::create_directory(env.work() / "folder.md");
    EXPECT_FALSE(load_document_contents(env.work() / "folder.md"));
    // The message is the system's own text for a missing file, unlike the fixed message used for
    // the pipes.
    EXPECT_EQ(load_document_contents(env.work() / "missing.md").error(), "No such file or directory");
}

TEST_F(DocumentIo, WriteChoosesTheEncodingByItsLabel) {
    struct Case {
        std::optional<std::string> label;
        std::string content;
        std::string bytes;
        std::string answer;
    };
    const std::string japanese = "caf\xC3\xA9 \xE6\x97\xA5";
    // No label or an empty one means UTF-8, spaces around a label are ignored, and "latin1" is
    // answered as windows-1252. The Japanese character has no place in windows-1252, so that whole
    // text is written as UTF-8, the é included. A leading mark is kept in UTF-8 output. In the
    // windows-1252 row the literal is split after the mark, because "caf" would otherwise be read
    // as more hex digits of the last escape.
    const Case cases[] = {
        {std::nullopt, "hi \xC3\xA9", "hi \xC3\xA9", "UTF-8"},
        {"", "hi", "hi", "UTF-8"},
        {" utf-8 ", "hi", "hi", "UTF-8"},
        {"utf8", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi", "UTF-8"},
        {"latin1", "caf\xC3\xA9", "caf\xE9", "windows-1252"},
        {"latin1", japanese, japanese, "UTF-8"},
        // The UTF-8 mark is not written into a legacy encoding, nor does it push the text into UTF-8.
        {"windows-1252",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "caf\xE9", "windows-1252"},
        {"Shift_JIS", "\xE6\x97\xA5", "\x93\xFA", "Shift_JIS"},
        // Text read as UTF-16 is written as UTF-8, and the answer says so.
        {"utf-16le", "hi", "hi", "UTF-8"},
        {"utf-16", "hi", "hi", "UTF-8"},
        {"utf-16be", "hi", "hi", "UTF-8"},
        {"iso-2022-kr", "hi", "hi", "UTF-8"},
    };
    for (const Case& c : cases) {
        // Each round grants the same name again, so the first write creates the file and the later
        // ones replace it. A longer text from an earlier round must leave no tail behind.
        std::string key = new_target("out.txt");
        auto r = write_document(broker, key, c.content, c.label);
        ASSERT_TRUE(r) << c.label.value_or("(none)") << ": " << r.error().message;
        EXPECT_EQ(*r, c.answer) << c.label.value_or("(none)");
        EXPECT_EQ(read_file(key), c.bytes) << c.label.value_or("(none)");
    }
    // The label is checked before the target is touched, so a refused write does not even leave an
    // empty file.
    std::string key = new_target("bad.txt");
    auto bad = write_document(broker, key, "x", std::string("utf-9"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (CommandError{CommandErrorKind::encoding, "unknown text encoding: utf-9"}));
    EXPECT_FALSE(fs::exists(key));
}

// A text in pieces is written in its label's encoding as a text at hand is: UTF-8 as its pieces come,
// a legacy encoding once they are all there; an unknown label is refused and the target left alone.
TEST_F(DocumentIo, WriteTakesATextInPiecesByItsLabel) {
    struct Case {
        std::optional<std::string> label;
        std::vector<std::string> pieces;
        std::string bytes;
        std::string answer;
    };
    // The last row shows why a legacy encoding has to wait for all the pieces: "café " fits
    // windows-1252, but the next piece does not, and then the first must be written as UTF-8 as
    // well. The answer names the encoding used in the end.
    const Case cases[] = {
        {std::nullopt, {"hi ", "\xC3\xA9"}, "hi \xC3\xA9", "UTF-8"},
        {"utf-16le", {"h", "i"}, "hi", "UTF-8"},
        {"latin1", {"caf", "\xC3\xA9"}, "caf\xE9", "windows-1252"},
        {"Shift_JIS", {"\xE6\x97\xA5"}, "\x93\xFA", "Shift_JIS"},
        {"latin1", {"caf\xC3\xA9 ", "\xE6\x97\xA5"}, "caf\xC3\xA9 \xE6\x97\xA5", "UTF-8"},
    };
    for (const Case& c : cases) {
        std::string key = new_target("out.txt");
        auto stream = std::make_shared<PieceStream>(1u << 20);
        for (const auto& p : c.pieces)
            test::give_piece(*stream, p);
        // Ending the stream takes the total number of bytes given, as the explicit 1 after a
        // single "x" below also shows. All pieces are in and the stream is ended before the write
        // starts, so the test needs no second thread.
        stream->end(stream->given());
        auto r = write_document(broker, key, TextContent(stream), c.label);
        ASSERT_TRUE(r) << c.label.value_or("(none)") << ": " << r.error().message;
        EXPECT_EQ(*r, c.answer) << c.label.value_or("(none)");
        EXPECT_EQ(read_file(key), c.bytes) << c.label.value_or("(none)");
    }
    // An existing file is used here, so the check covers old contents surviving a refusal and not
    // just the absence of a new file.
    std::string key = granted("kept.txt", "kept");
    auto stream = std::make_shared<PieceStream>(1u << 20);
    test::give_piece(*stream, "x");
    stream->end(1);
    auto bad = write_document(broker, key, TextContent(stream), std::string("utf-9"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (CommandError{CommandErrorKind::encoding, "unknown text encoding: utf-9"}));
    EXPECT_EQ(read_file(key), "kept");
}

TEST_F(DocumentIo, WriteRefusalsAndTheTextCap) {
    auto denied = write_document(broker, (env.work() / "never.txt").string(), "x", std::nullopt);
    ASSERT_FALSE(denied);
    // A write without a grant has its own error kind, `broker_denied`, while a refused read
    // answers with `other`.
    EXPECT_EQ(denied.error().kind, CommandErrorKind::broker_denied);

    std::string key = new_target("big.txt");
    // The cap is inclusive for writing as it is for reading.
    auto exact = write_document(broker, key, std::string(kTextDocumentCap, 'a'), std::nullopt);
    ASSERT_TRUE(exact);
    EXPECT_EQ(fs::file_size(key), kTextDocumentCap);
    std::string other = new_target("bigger.txt");
    auto over = write_document(broker, other, std::string(kTextDocumentCap + 1, 'a'), std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(),
              (CommandError{CommandErrorKind::io, "text document is too large to save safely"}));
    EXPECT_FALSE(fs::exists(other));
    // In pieces, the cap holds over their sum.
    auto stream = std::make_shared<PieceStream>(kTextDocumentCap + 2);
    test::give_piece(*stream, std::string(kTextDocumentCap, 'a'));
    test::give_piece(*stream, "a");
    stream->end(kTextDocumentCap + 1);
    auto over_in_pieces = write_document(broker, other, TextContent(stream), std::nullopt);
    ASSERT_FALSE(over_in_pieces);
    EXPECT_EQ(over_in_pieces.error(),
              (CommandError{CommandErrorKind::io, "text document is too large to save safely"}));
    EXPECT_FALSE(fs::exists(other));
    // The folder listing also shows that the refused writes left no temporary files.
    EXPECT_EQ(test::folder_names(env.work()), std::vector<std::string>{"big.txt"});

    // Only a write that succeeded is remembered as recent. The refused target was granted too, so
    // the grant alone does not mark it.
    auto recent = was_recently_written(broker, key);
    ASSERT_TRUE(recent);
    EXPECT_TRUE(*recent);
    EXPECT_FALSE(*was_recently_written(broker, other));
}

TEST_F(DocumentIo, Base64WritesDecodeStrictly) {
    std::string key = new_target("pic.png");
    // The eight characters decode to four bytes, 89 50 4E 47: "iVBO" gives the first three and
    // "Rw==" the last.
    ASSERT_TRUE(write_document_base64(broker, key, {"iVBORw=="}));
    EXPECT_EQ(read_file(key), "\x89PNG");
    EXPECT_TRUE(*was_recently_written(broker, key));
    // Empty input is valid base64 for no bytes, so it is accepted.
    EXPECT_TRUE(write_document_base64(broker, new_target("empty.png"), {""}));
    // These cover a line break, missing padding, too little padding, the two URL alphabet
    // characters, stray bits and a leading space. In "iVBORx==" the x stands for 110001, whose
    // last four bits belong to no byte and must be zero; the w in the accepted form is 110000.
    for (const char* bad :
         {"iVBO\nRw==", "iVBORw", "iVBORw=", "iVB-Rw==", "iVB_Rw==", "iVBORx==", " iVBORw=="}) {
        auto r = write_document_base64(broker, key, {bad});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, CommandErrorKind::io) << bad;
    }
    // After seven refusals the file still holds the earlier image bytes, so decoding has to
    // succeed before the target is replaced.
    EXPECT_EQ(read_file(key), "\x89PNG");
    // Uploaded bytes are written as they came, never read as base64.
    ASSERT_TRUE(write_document_base64(broker, key, {"iVBORw==", false}));
    EXPECT_EQ(read_file(key), "iVBORw==");
}

TEST_F(DocumentIo, FingerprintCommand) {
    std::string key = granted("f.md", "12345");
    auto fp = file_fingerprint(broker, key);
    ASSERT_TRUE(fp);
    // The twelve characters compared are the opening brace, the quoted name and the colon, which
    // pins `mtime_ms` as the first member.
    EXPECT_EQ(fp->dump().substr(0, 12), R"({"mtime_ms":)");
    EXPECT_EQ((*fp)["size"], 5);

    write_file(env.work() / "ungranted.md", "x");
    // An existing file without a grant and a missing file give different error kinds, although
    // neither path was granted.
    EXPECT_EQ(file_fingerprint(broker, (env.work() / "ungranted.md").string()).error().kind,
              CommandErrorKind::broker_denied);
    EXPECT_EQ(file_fingerprint(broker, (env.work() / "nope.md").string()).error().kind,
              CommandErrorKind::file_not_found);
}

// The commands answer through the dispatcher, the record with its members in order.
TEST(DocumentCommands, WriteThenReadThroughTheDispatcher) {
    test::TempEnv env;
    AppState state;
    state.broker = std::make_unique<PathBroker>();
    auto conn = open_connection(":memory:");
    ASSERT_TRUE(conn);
    auto db = configure_database(std::move(*conn), {[](std::string_view) {}, [] { return std::int64_t{1}; }});
    ASSERT_TRUE(db);
    state.db = std::move(*db);
    const std::string key = (fs::canonical(env.work()) / "note.md").string();
    // The target does not exist yet, so it is granted as a path under the resolved folder, as a
    // save target would be.
    ASSERT_TRUE(grant_path(*state.broker, key));

    // The probe is local to the call, so the lambda waits for the answer before it copies it out
    // and lets the probe go. A true result from the dispatcher is checked separately from the
    // answer, which may still be an error.
    auto call = [&](const char* name, nlohmann::json args) {
        test::AnswerProbe probe;
        EXPECT_TRUE(dispatch_command(state, test::make_call(name, std::move(args)), probe.responder));
        EXPECT_TRUE(probe.wait()) << name;
        return *probe.answer;
    };
    test::Answer written =
        call("write_document", {{"path", key}, {"content", "caf\xC3\xA9"}, {"encoding", "latin1"}});
    ASSERT_TRUE(written.ok) << written.text;
    EXPECT_EQ(written.value, "windows-1252");

    test::Answer read = call("read_document", {{"path", key}});
    ASSERT_TRUE(read.ok) << read.text;
    EXPECT_TRUE(read.text.starts_with(R"({"path":)")) << read.text;
    // Order is checked in the raw text, because a plain nlohmann::json object sorts its keys and
    // would put "encoding" before "lossy".
    EXPECT_LT(read.text.find("\"lossy\""), read.text.find("\"encoding\""));
    // The é takes two bytes in the UTF-8 argument but one in windows-1252, so the file is 4 bytes
    // long and not 5. This confirms that the encoding argument reached the write.
    EXPECT_EQ(read.value["size"], 4);

    test::Answer fp = call("file_fingerprint", {{"path", key}});
    ASSERT_TRUE(fp.ok) << fp.text;
    EXPECT_TRUE(fp.text.starts_with(R"({"mtime_ms":)")) << fp.text;

    // The command is found and answers, but with an error: the space is outside the base64
    // alphabet, and the error kind arrives as the string "io" in the `code` member.
    test::Answer bad = call("write_document_base64", {{"path", key}, {"contentBase64", "not base64"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value["code"], "io");
}

} // namespace
} // namespace quillet
