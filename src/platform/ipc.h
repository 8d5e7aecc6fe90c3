#pragma once
// One call from a page to the host, and the one-shot answer to it.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_text.h"

namespace quillet {
class PieceStream;
}

namespace quillet::platform {

// Answers a call exactly once. Copies share one slot: the first resolve or reject wins and later ones
// are ignored. When the last copy goes away unanswered, the call is rejected with a plain text, so a
// body that forgets to answer (or throws past its answer) never leaves the page waiting forever.
// Safe to use from any thread; the answer is delivered on the main thread.
class Responder {
  public:
    // `deliver(ok, json_text)` runs at most once, on the main thread, with the answer serialised.
    explicit Responder(std::function<void(bool ok, std::string json_text)> deliver);
    Responder() = default;

    void resolve(const nlohmann::json& value) const;
    // For answers whose member order matters.
    void resolve_ordered(const nlohmann::ordered_json& value) const;
    // For an answer that is already JSON text.
    void resolve_raw(std::string json_text) const;
    void reject(const nlohmann::json& value) const;
    bool answered() const;

    // JSON text of a value; invalid UTF-8 in strings is replaced, never thrown on.
    static std::string to_text(const nlohmann::json& value);
    static std::string to_text(const nlohmann::ordered_json& value);

  private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

// Which window a call came from, for commands that act on it. 0 means none.
using WindowId = unsigned long;

struct IpcCall {
    std::string window_label; // "main", "print-preview", ...
    WindowId window = 0;
    std::string name;           // command name, exactly as sent
    nlohmann::json args;        // the argument object (an object, or null when none was sent)
    bool bytes_payload = false; // the call carried raw bytes instead of an argument object
    // The argument text could not be read (`args` is then null): which argument spoiled it, and why.
    std::optional<JsonFault> args_fault;
    // The argument object's JSON text as the page sent it, decoded into `args` by `decode_call_args`
    // where the command's body runs, so that a large call is never parsed on the main thread.
    // Shared, so that handing the call to another thread never copies a large text.
    std::shared_ptr<const std::string> args_text;
    // Members whose bytes came as an upload rather than inside the argument object, by key.
    std::map<std::string, std::string, std::less<>> uploads;
    // Members whose bytes are coming in pieces while the body runs, by key.
    std::map<std::string, std::shared_ptr<PieceStream>, std::less<>> upload_pieces;
};

// Decodes `args_text` into `args` (null, with `args_fault` saying where and why, when it cannot be
// read) and forgets the text; a call without one is left as it is.
void decode_call_args(IpcCall& call);

} // namespace quillet::platform
