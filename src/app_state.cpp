#include "app_state.h"

// Complete types of every member, so the owning pointers can be destroyed here.
#include "app_state_members.h"

namespace quillet {

AppState::AppState() = default;
AppState::~AppState() = default;

} // namespace quillet
