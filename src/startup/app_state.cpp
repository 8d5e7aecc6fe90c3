#include "startup/app_state.h"

// Complete types of every member, so the owning pointers can be destroyed here.
#include "channel/runtime.h"
#include "startup/app_state_members.h"

namespace quillet {

AppState::AppState() : runtime(std::make_unique<Runtime>()) {}
AppState::~AppState() = default;

} // namespace quillet
