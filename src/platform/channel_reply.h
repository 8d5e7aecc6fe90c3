#pragma once
// The script values of the host channel. A call reaches the host as a script value in a context the
// engine lends for the length of the message signal, and no longer: the engine drops that context
// once it has been idle a while and starts a new one (a new script engine instance) for later calls,
// so a value or context kept from a call may outlive the engine instance it belongs to. The host
// therefore copies a call's text out while the signal runs and keeps nothing of it; every reply is
// made in one context of the host's own, which lives from the first reply to the shell's end. All of
// it runs on the main thread only, where the engine's script objects live.

#include <optional>
#include <string>
#include <string_view>

#include <jsc/jsc.h>

namespace quillet::platform::channel_reply {

// The command's name and argument text of a call from the relay ("command\narguments"), copied out of
// the message's value; none when the value is not such a text. Keeps no reference to the value.
struct CallText {
    std::string name;
    std::string args;
};
std::optional<CallText> call_text_of(JSCValue* value);

// The reply text the page's relay reads: {"ok":…,"value":<value_text>}. `value_text` is JSON text
// already; bytes that are not UTF-8 are replaced, so the engine never meets a text it cannot take.
std::string reply_text(bool ok, std::string_view value_text);

// The host's own context for replies, made on first use; call on the main thread only.
JSCContext* reply_context();
// A new string value of the reply text in the host's context (the caller owns the reference).
JSCValue* reply_value(bool ok, std::string_view value_text);
// Lets the host's context go, at the shell's end, after the last reply.
void release_reply_context();

} // namespace quillet::platform::channel_reply
