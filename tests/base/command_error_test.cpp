/*
 * Pins the behaviour of command errors: how a message text is sorted into a kind, which code each
 * kind has, and how an error is shown and written as JSON. The codes and JSON are compared as
 * exact strings, so a renamed code or a reordered kind fails here.
 */
#include "base/command_error.h"

#include <gtest/gtest.h>

using quillet::command_error_from_message;
using quillet::CommandError;
using quillet::CommandErrorKind;

TEST(CommandError, ClassifierSortsRefusalTextsByPhrase) {
    struct Case {
        const char* message;
        const char* code;
    };
    // Each row pairs a message with its expected code. Matching ignores ASCII case, and a text
    // with no known phrase, including an empty one, falls to "other".
    const Case cases[] = {
        {"path is not authorized; open it through Quillet first", "broker_denied"},
        {"PATH IS NOT AUTHORIZED", "broker_denied"},
        {"path was not just written by Quillet; save it through Quillet first", "broker_denied"},
        {"No such file or directory", "file_not_found"},
        {"The system cannot find the path specified.", "file_not_found"},
        {"The system cannot find the file specified.", "file_not_found"},
        {"path is not a file", "file_not_found"},
        // The first phrase in test order wins.
        {"not a file and not authorized", "broker_denied"},
        {"path broker lock poisoned", "other"},
        {"unknown or already-used recent-file token", "other"},
        {"Permission denied", "other"},
        {"", "other"},
        // Only A-Z fold: a dotted capital I is not "i".
        {"NOT AUTHORİZED", "other"},
    };
    for (const auto& c : cases) {
        const CommandError e = command_error_from_message(c.message);
        EXPECT_EQ(quillet::command_error_code(e.kind), c.code) << c.message;
        // Classifying must not alter the text, even where matching folds its case.
        EXPECT_EQ(e.message, c.message) << "the message is kept as given";
    }
}

TEST(CommandError, SerialisesCodeAndMessageOnlyWithoutTheDescriptionPrefix) {
    // The "storage error: " prefix belongs to the display form and must stay out of the JSON.
    const auto json = quillet::serialize_command_error(quillet::persistence_command_error("disk I/O error"));
    EXPECT_EQ(json.dump(), R"({"code":"persistence","message":"disk I/O error"})");
    EXPECT_EQ(quillet::command_error_display({CommandErrorKind::persistence, "disk I/O error"}),
              "storage error: disk I/O error");
    // The kind "other" adds no prefix.
    EXPECT_EQ(quillet::command_error_display({CommandErrorKind::other, "plain"}), "plain");
}

TEST(CommandError, EveryKindHasItsCode) {
    // The order must follow the enumerators' values, because the loop casts each index to a kind.
    const char* codes[] = {"broker_denied",
                           "file_not_found",
                           "file_locked",
                           "unsupported_format",
                           "document_too_large",
                           "io",
                           "encoding",
                           "clipboard",
                           "dialog",
                           "watch",
                           "persistence",
                           "other"};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(quillet::command_error_code(static_cast<CommandErrorKind>(i)), codes[i]);
}

TEST(CommandError, InvalidUtf8InAMessageIsReplacedSoWritingNeverFails) {
    // The byte 0xFF never occurs in valid UTF-8, and the JSON library's dump throws on such input
    // by default.
    const auto json = quillet::serialize_command_error({CommandErrorKind::io, "bad \xff name"});
    // The three bytes EF BF BD are U+FFFD, the replacement character, standing in for the one bad
    // byte.
    EXPECT_EQ(json.dump(), "{\"code\":\"io\",\"message\":\"bad \xEF\xBF\xBD name\"}");
}

TEST(CommandError, IoErrorCarriesTheSystemText) {
    // Even a missing-file code gives the kind io here, since the text isn't sorted by phrase.
    const auto e = quillet::io_command_error(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.kind, CommandErrorKind::io);
    EXPECT_EQ(e.message, "No such file or directory");
}
