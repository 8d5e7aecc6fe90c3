#pragma once
// The host's single entry operation: the whole start-up, then the windowing event loop.

namespace quillet {

// Called once, on the main thread, by the executable's entry point. Returns only after an orderly
// start-up failure (the process then exits with status 0); otherwise the process ends inside the loop.
void run();

} // namespace quillet
