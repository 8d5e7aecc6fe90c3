#pragma once
// Collecting the answers of host calls in tests: a responder that records what it delivers, and a
// pump of the default main context until the answer has arrived.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ipc.h"

namespace quillet::test {

struct Answer {
    int deliveries = 0;
    bool ok = false;
    nlohmann::json value; // the answer as parsed
    std::string text;     // the answer as delivered
};

struct AnswerProbe {
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    platform::Responder responder{[a = answer](bool ok, std::string json_text) {
        ++a->deliveries;
        a->ok = ok;
        a->text = json_text;
        a->value = nlohmann::json::parse(json_text);
    }};

    // Runs the main context until the answer is delivered; false when none came within ten seconds.
    bool wait() const;
    bool delivered() const { return answer->deliveries > 0; }
};

// Runs whatever is ready on the default main context, without blocking.
void pump_main_context();

platform::IpcCall make_call(std::string name, nlohmann::json args, std::string window = "main");

} // namespace quillet::test
