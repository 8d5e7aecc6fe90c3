#pragma once
// What the running instance does when a later launch hands over its arguments: bring the main window
// forward, pass the installer flags on as events, and open the launch's files (queued until the page
// takes the launch queue, sent as "open-file" events after).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/app_state.h"

namespace quillet {

inline constexpr const char* kPrepareSetupFlag = "--prepare-setup";
inline constexpr const char* kRestoreSetupFlag = "--restore-setup";

// What the hand-over does outside the managed state. Failures of either are ignored.
struct SecondInstanceEffects {
    std::function<void()> bring_main_forward; // show, un-minimise, focus
    std::function<void(const std::string& event, const nlohmann::json& payload)> emit; // to every window
    // A launch path that is not opened (missing, a folder, ...), and why; noted in the log.
    std::function<void(const std::filesystem::path& path, std::string_view reason)> skipped;
};

// The launch's paths: its arguments after the program path that are empty or do not begin with "-",
// a relative one taken from the launch's own working directory `cwd` (when it has one).
std::vector<std::filesystem::path> later_launch_paths(const std::vector<std::string>& args,
                                                      const std::string& cwd);

void handle_second_instance(PendingOpenPaths& pending, PathBroker& broker,
                            const std::vector<std::string>& args, const std::string& cwd,
                            const SecondInstanceEffects& effects);

// Runs on the main thread, through the shell's windows and events. `args` includes the later launch's
// program path; `cwd` is its working directory.
void on_second_instance(AppState& state, const std::vector<std::string>& args, const std::string& cwd);

} // namespace quillet
