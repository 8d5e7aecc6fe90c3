#include "platform/ipc.h"


#include "platform/main_thread.h"

namespace quillet::platform {

struct Responder::Slot {
    std::function<void(bool, nlohmann::json)> deliver;
    std::atomic<bool> done{false};

    void answer(bool ok, nlohmann::json value) {
        if (done.exchange(true))
            return;
        auto fn = std::move(deliver);
        deliver = nullptr;
        if (!fn)
            return;
        post_to_main([fn = std::move(fn), ok, value = std::move(value)]() mutable { fn(ok, std::move(value)); });
    }

    ~Slot() { answer(false, "command ended without an answer"); }
};

Responder::Responder(std::function<void(bool, nlohmann::json)> deliver) : slot_(std::make_shared<Slot>()) {
    slot_->deliver = std::move(deliver);
}

void Responder::resolve(nlohmann::json value) const {
    if (slot_)
        slot_->answer(true, std::move(value));
}

void Responder::reject(nlohmann::json value) const {
    if (slot_)
        slot_->answer(false, std::move(value));
}

bool Responder::answered() const { return slot_ && slot_->done.load(); }

} // namespace quillet::platform
