#include "startup/stream_scheme.h"

#include <thread>

#include "documents/stream.h"
#include "state/app_state_members.h"

namespace quillet {

void serve_stream_request(AppState& state, const platform::SchemeRequest& request,
                          platform::SchemeResponder respond) {
    StreamRequest req;
    req.method = request.method;
    req.uri_path = request.path;
    if (auto it = request.headers.find("range"); it != request.headers.end())
        req.range = it->second;
    if (auto it = request.headers.find("origin"); it != request.headers.end())
        req.origin = it->second;
    if (auto it = request.headers.find("referer"); it != request.headers.end())
        req.referer = it->second;
    if (!state.broker) { // no request can arrive before start-up has made the broker; answer safely anyway
        respond(platform::SchemeResponse{503, {}, {}});
        return;
    }
    StreamPlan plan = serve_stream_request(req, *state.broker);
    if (plan.body == StreamBody::none) {
        respond(platform::SchemeResponse{plan.response.status, std::move(plan.response.headers),
                                         std::move(plan.response.body)});
        return;
    }
    // The file is read on a thread of its own, owned by this request: it ends when the answer is handed
    // over, and the responder finishes the request on the main thread.
    std::thread([plan = std::move(plan), respond = std::move(respond)]() mutable {
        StreamResponse r = run_stream_plan(plan);
        respond(platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)});
    }).detach();
}

} // namespace quillet
