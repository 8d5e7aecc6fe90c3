#include "state/app_state.h"

// Complete types of every member, so the owning pointers can be destroyed here.
#include "channel/runtime.h"
#include "state/app_state_members.h"

namespace quillet {

// The page-bytes stage and the upload store hold nothing until a command fills them, so every state has both.
AppState::AppState()
    : page_bytes(std::make_unique<PageBytes>()), uploads(std::make_unique<UploadStore>()),
      runtime(std::make_unique<Runtime>()) {}
AppState::~AppState() = default;

} // namespace quillet
