#pragma once
// The host's single entry operation: the whole start-up, then the windowing event loop.

#include <string>
#include <vector>

namespace quillet {

// Called once, on the main thread, by the executable's entry point. Returns only after an orderly
// start-up failure (the process then exits with status 0); otherwise the process ends inside the loop.
void run();

// ---- start-up rules, exposed for tests ------------------------------------------------------------

// Whether a value of the browser-view profile variable can be kept: set, valid UTF-8 and not blank
// after trimming Unicode white space at both ends. `value` is null when the variable is unset.
bool profile_variable_usable(const char* value);

// The arguments after the program path that are queued as paths to open: empty ones and those that
// do not begin with "-".
std::vector<std::string> launch_paths(const std::vector<std::string>& args);

// True when any argument, the program path included, is exactly "--restore-setup".
bool setup_restore_requested(const std::vector<std::string>& args);

// The process's own arguments, argv[0] included, exactly as the kernel holds them.
std::vector<std::string> process_arguments();

} // namespace quillet
