/*
 * Answers false for every command, leaving the call untouched.
 */
#include "dispatcher.h"

namespace quillet {

bool dispatch_command(AppState&, const platform::IpcCall&, const platform::Responder&) { return false; }

} // namespace quillet
