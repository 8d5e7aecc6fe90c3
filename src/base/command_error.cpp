/*
 * Builds error records from refusal texts, I/O errors and database texts, and turns them into the
 * JSON for the page or a readable line. One table, indexed by kind, supplies both the code and the
 * description's prefix, while a second table of phrases picks the kind for a free text.
 */
#include "base/command_error.h"

#include <array>

#include "base/utf8.h"

namespace quillet {

namespace {

struct KindInfo {
    std::string_view code;
    std::string_view prefix; // the description's text before the message
};

// Rows must stand in the order of CommandErrorKind, because the enum's value is the index. A new
// kind needs its row at the same position, and "other" must stay last as the fallback.
constexpr std::array<KindInfo, 12> kKinds{{
    {"broker_denied", "access denied: "},
    {"file_not_found", "file not found: "},
    {"file_locked", "file locked: "},
    {"unsupported_format", "unsupported format: "},
    {"document_too_large", "document too large: "},
    {"io", "I/O error: "},
    {"encoding", "encoding error: "},
    {"clipboard", "clipboard error: "},
    {"dialog", "dialog error: "},
    {"watch", "watch error: "},
    {"persistence", "storage error: "},
    {"other", ""},
}};

// A value outside the enum gets the last row instead of reading past the table.
const KindInfo& info(CommandErrorKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kKinds.size() ? kKinds[i] : kKinds.back();
}

// Tested in this order; the first phrase found decides.
struct Rule {
    // Must be written in lower case, as it is sought in the folded text.
    std::string_view phrase;
    CommandErrorKind kind;
};
constexpr std::array<Rule, 6> kRules{{
    {"not authorized", CommandErrorKind::broker_denied},
    {"not just written", CommandErrorKind::broker_denied},
    {"no such file", CommandErrorKind::file_not_found},
    {"cannot find the path", CommandErrorKind::file_not_found},
    {"cannot find the file", CommandErrorKind::file_not_found},
    {"not a file", CommandErrorKind::file_not_found},
}};

} // namespace

std::string_view command_error_code(CommandErrorKind kind) {
    return info(kind).code;
}

CommandError command_error_from_message(std::string message) {
    // Only A-Z are folded: other letters are left as they are, so the test never depends on a locale.
    std::string folded = message;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // "Not authorized: no such file" matches two rules and becomes broker_denied, since that
    // phrase is tested first. The search runs on the folded copy, so the message moved into the
    // result keeps its capitals.
    for (const auto& rule : kRules) {
        if (folded.find(rule.phrase) != std::string::npos)
            return {rule.kind, std::move(message)};
    }
    return {CommandErrorKind::other, std::move(message)};
}

CommandError io_command_error(const std::error_code& error) {
    return {CommandErrorKind::io, error.message()};
}

CommandError persistence_command_error(std::string engine_message) {
    return {CommandErrorKind::persistence, std::move(engine_message)};
}

nlohmann::json serialize_command_error(const CommandError& error) {
    nlohmann::json out = nlohmann::json::object();
    out["code"] = std::string(command_error_code(error.kind));
    out["message"] = utf8_safe(error.message);
    return out;
}

// The message goes in byte for byte here, without the UTF-8 repair done for the page.
std::string command_error_display(const CommandError& error) {
    return std::string(info(error.kind).prefix) + error.message;
}

} // namespace quillet
