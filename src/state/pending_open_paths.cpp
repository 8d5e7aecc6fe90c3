#include "state/pending_open_paths.h"

#include <iterator>

#include "base/utf8.h"
#include "files/path_broker.h"
#include "state/logs.h"

namespace quillet {

std::optional<std::string> grant_launch_path(PathBroker& broker, const std::filesystem::path& path,
                                             const UnnamablePathSink& tell, const SkippedPathSink& skipped) {
    auto key = grant_picked_file(broker, path);
    if (key)
        return std::move(*key);
    if (key.error() == kPathNotUtf8 && tell)
        tell(utf8_replace_invalid(path.native()));
    if (skipped)
        skipped(path, key.error());
    return std::nullopt;
}

void log_skipped_open(std::string_view source, const std::filesystem::path& path, std::string_view reason) {
    log_event("open_path_skipped", corvex_logs::EventLevel::warn,
              std::string(source) + ": " + utf8_replace_invalid(path.native()) + ": " + std::string(reason));
}

PendingOpenPaths::PendingOpenPaths(const std::vector<std::string>& launch_paths)
    : state(
          PendingQueue{std::deque<std::filesystem::path>(launch_paths.begin(), launch_paths.end()), false}) {}

std::expected<std::vector<std::filesystem::path>, LockFailed> take_pending_paths(PendingOpenPaths& pending) {
    return pending.state.with([](PendingQueue& q) {
        q.taken = true;
        std::vector<std::filesystem::path> out(std::make_move_iterator(q.queue.begin()),
                                               std::make_move_iterator(q.queue.end()));
        q.queue.clear();
        return out;
    });
}

std::expected<bool, LockFailed> queue_until_taken(PendingOpenPaths& pending,
                                                  const std::vector<std::filesystem::path>& paths) {
    return pending.state.with([&](PendingQueue& q) {
        if (q.taken)
            return false;
        q.queue.insert(q.queue.end(), paths.begin(), paths.end());
        return true;
    });
}

} // namespace quillet
