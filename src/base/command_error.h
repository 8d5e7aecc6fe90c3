#pragma once
// The error record most commands reject with: a kind, sent to the page as a short code, and a message
// kept exactly as given.

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quillet {

enum class CommandErrorKind {
    broker_denied,
    file_not_found,
    file_locked,
    unsupported_format,
    document_too_large,
    io,
    encoding,
    clipboard,
    dialog,
    watch,
    persistence,
    other,
};

struct CommandError {
    CommandErrorKind kind = CommandErrorKind::other;
    std::string message;

    bool operator==(const CommandError&) const = default;
};

// The code the page receives: "broker_denied", "file_not_found", ..., "other".
std::string_view command_error_code(CommandErrorKind kind);

// Sorts a refusal text into a kind by what it says (letter case of A-Z ignored); the message is kept
// as given. Any text containing "not authorized" is a broker denial.
CommandError command_error_from_message(std::string message);

// An I/O failure: kind io, the error's own text as message.
CommandError io_command_error(const std::error_code& error);

// A database failure: kind persistence, the database engine's text as message.
CommandError persistence_command_error(std::string engine_message);

// What a rejecting command sends: {"code": ..., "message": ...}; the object's sorted member order puts
// them in that order. Invalid UTF-8 in the message is replaced, so writing the object out never fails.
nlohmann::json serialize_command_error(const CommandError& error);

// The human-readable description, e.g. "file not found: <message>". Never sent to the page.
std::string command_error_display(const CommandError& error);

} // namespace quillet
