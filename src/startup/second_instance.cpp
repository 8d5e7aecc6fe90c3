/*
 * Turns a later launch's arguments into actions in the running instance. The setup flags are
 * handled first and end the hand-over; otherwise the paths join the pending queue or, once that
 * has been taken, pass through the broker and go out as one event per granted path. Windows,
 * events and the log are reached only through SecondInstanceEffects, which on_second_instance
 * fills with the platform's calls.
 */
#include "startup/second_instance.h"

#include <algorithm>

#include "files/path_broker.h"
#include "platform/shell.h"
#include "startup/run.h"
#include "state/app_state_members.h"
#include "state/pending_open_paths.h"

namespace quillet {

namespace {

// Leaves out args[0], the program path; the size check keeps `begin() + 1` valid when the list is
// empty.
bool has_flag(const std::vector<std::string>& args, const char* flag) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
}

} // namespace

std::vector<std::filesystem::path> later_launch_paths(const std::vector<std::string>& args,
                                                      const std::string& cwd) {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path base(cwd);
    // With cwd "/home/u", the arguments {"quillet", "a.md", "-x", "/b.md"} give "/home/u/a.md" and
    // "/b.md". An empty argument stays empty, since joining it would turn it into the directory
    // itself.
    for (const auto& arg : launch_paths(args)) {
        std::filesystem::path path(arg);
        // The running instance's own working directory is not the one the user typed the name in.
        if (!arg.empty() && path.is_relative() && base.is_absolute())
            path = base / path;
        out.push_back(std::move(path));
    }
    return out;
}

// `effects.emit` must be set, because calling an empty std::function throws; bring_main_forward
// may be left empty.
void handle_second_instance(PendingOpenPaths& pending, PathBroker& broker,
                            const std::vector<std::string>& args, const std::string& cwd,
                            const SecondInstanceEffects& effects) {
    const bool prepare = has_flag(args, kPrepareSetupFlag);
    const bool restore = has_flag(args, kRestoreSetupFlag);
    if (effects.bring_main_forward)
        effects.bring_main_forward();
    // When both flags are given only "prepare-setup" is sent, and either flag makes the launch's
    // paths go unused.
    if (prepare) {
        effects.emit("prepare-setup", nullptr);
        return;
    }
    if (restore) {
        effects.emit("restore-setup", nullptr);
        return;
    }
    const auto paths = later_launch_paths(args, cwd);
    if (paths.empty())
        return;
    auto queued = queue_until_taken(pending, paths);
    if (!queued || *queued)
        return; // a failed lock drops the paths; queued ones are granted when the page takes the queue
    const LaunchRefusals refusals{
        [&](const std::string& shown) { effects.emit(std::string(kOpenNameRefusedEvent), nlohmann::json(shown)); },
        [&](const std::string& shown, const std::string& reason) {
            effects.emit(std::string(kOpenPathRefusedEvent), nlohmann::json{{"path", shown}, {"reason", reason}});
        },
        effects.skipped,
    };
    // A path that gets no key sends no "open-file" event, and the loop goes on with the rest.
    for (const auto& path : paths)
        if (auto key = grant_launch_path(broker, path, refusals))
            effects.emit("open-file", *key);
}

void on_second_instance(AppState& state, const std::vector<std::string>& args, const std::string& cwd) {
    SecondInstanceEffects effects;
    effects.bring_main_forward = [] {
        if (auto main = platform::window_by_label("main"))
            platform::window_present(*main);
    };
    effects.emit = [](const std::string& event, const nlohmann::json& payload) {
        platform::emit_event(event, payload);
    };
    effects.skipped = [](const std::filesystem::path& path, std::string_view reason) {
        log_skipped_open("launch", path, reason);
    };
    if (state.pending && state.broker)
        handle_second_instance(*state.pending, *state.broker, args, cwd, effects);
    else
        effects.bring_main_forward();
}

} // namespace quillet
