#include "startup/app_state.h"

// Complete types of every member, so the owning pointers can be destroyed here.
#include "channel/runtime.h"
#include "startup/app_state_members.h"

namespace quillet {

// The page-bytes stage holds nothing until a command stages bytes, so every state has one.
AppState::AppState() : page_bytes(std::make_unique<PageBytes>()), runtime(std::make_unique<Runtime>()) {}
AppState::~AppState() = default;

} // namespace quillet
