#pragma once
// What the running instance does when a later launch hands over its arguments.

#include <string>
#include <vector>

#include "app_state.h"

namespace quillet {

// Runs on the main thread. `args` includes the later launch's program path; `cwd` is its working
// directory, against which its relative paths are resolved.
void on_second_instance(AppState& state, const std::vector<std::string>& args, const std::string& cwd);

} // namespace quillet
