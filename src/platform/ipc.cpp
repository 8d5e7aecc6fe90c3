#include "platform/ipc.h"

#include <cstdio>

#include "platform/main_thread.h"

namespace quillet::platform {

struct Responder::Slot {
    std::function<void(bool, std::string)> deliver;
    std::atomic<bool> done{false};

    void answer(bool ok, std::string text) {
        if (done.exchange(true))
            return;
        auto fn = std::move(deliver);
        deliver = nullptr;
        if (!fn)
            return;
        // An answer given on the main thread (an at-once command's) goes out at once, unless tasks
        // queued before it (an event, another answer) are still to run: it keeps its place behind
        // them, and otherwise a turn of the event loop would only lengthen the round trip.
        if (on_main_thread() && !main_tasks_queued()) {
            try {
                fn(ok, std::move(text));
            } catch (...) {
                std::fprintf(stderr, "Quillet: answering a host call failed\n");
            }
            return;
        }
        post_to_main([fn = std::move(fn), ok, text = std::move(text)]() mutable { fn(ok, std::move(text)); });
    }

    ~Slot() { answer(false, to_text(nlohmann::json("command ended without an answer"))); }
};

Responder::Responder(std::function<void(bool, std::string)> deliver) : slot_(std::make_shared<Slot>()) {
    slot_->deliver = std::move(deliver);
}

std::string Responder::to_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Responder::to_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void Responder::resolve(const nlohmann::json& value) const {
    if (slot_)
        slot_->answer(true, to_text(value));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) const {
    if (slot_)
        slot_->answer(true, to_text(value));
}

void Responder::resolve_raw(std::string json_text) const {
    if (slot_)
        slot_->answer(true, std::move(json_text));
}

void Responder::reject(const nlohmann::json& value) const {
    if (slot_)
        slot_->answer(false, to_text(value));
}

bool Responder::answered() const {
    return slot_ && slot_->done.load();
}

void decode_call_args(IpcCall& call) {
    if (!call.args_text)
        return;
    if (auto args = read_json_text(*call.args_text)) {
        call.args = std::move(*args);
    } else {
        call.args = nullptr;
        call.args_fault = std::move(args.error());
    }
    call.args_text.reset();
}

} // namespace quillet::platform
