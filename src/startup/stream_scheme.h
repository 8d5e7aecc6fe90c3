#pragma once
// The "quillet-stream" scheme: the bytes of binary documents, by stream token.

#include "platform/shell.h"
#include "state/app_state.h"

namespace quillet {

void serve_stream_request(AppState& state, const platform::SchemeRequest& request,
                          platform::SchemeResponder respond);

} // namespace quillet
