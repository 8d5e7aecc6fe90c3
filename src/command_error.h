#pragma once
// The error record most commands reject with: a code from a fixed set and a message.

#include <string>

namespace quillet {

struct CommandError {
    std::string code;  // "broker_denied", "file_not_found", "file_locked", "unsupported_format",
                       // "document_too_large", "io", "encoding", "clipboard", "dialog", "watch",
                       // "persistence", "other"
    std::string message;
};

} // namespace quillet
