/*
 * Answers each stream request with an empty 404 readable from any origin.
 */
#include "stream_scheme.h"

namespace quillet {

void serve_stream_request(AppState&, const platform::SchemeRequest&, platform::SchemeResponder respond) {
    respond(platform::SchemeResponse{404, {{"Access-Control-Allow-Origin", "*"}}, {}});
}

} // namespace quillet
