/*
 * Holds the paths that launches hand over until the page takes them, and turns a path into a
 * broker key or a reported refusal. The constructor fills the queue from the command line,
 * queue_until_taken adds to it, and take_pending_paths empties it and closes it for good. Those
 * two run under the same lock, so the flag and the queue change together. Granting is a separate
 * step, since the queue holds plain paths.
 */
#include "state/pending_open_paths.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <sys/stat.h>

#include "base/utf8.h"
#include "files/path_broker.h"
#include "state/logs.h"

namespace quillet {

// Looks at the file afresh after the broker's refusal, following symbolic links, so a link to a
// folder reads as a folder. The broker's own text appears only when the file type does not explain
// the refusal.
std::string launch_refusal_reason(const std::filesystem::path& path, std::string_view broker_error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        // ENOTDIR means that a parent in the path is not a folder, as in notes.txt/a.md, so the
        // file cannot exist either.
        if (err == ENOENT || err == ENOTDIR)
            return "does not exist";
        return "could not be read: " + std::string(std::strerror(err));
    }
    if (S_ISDIR(st.st_mode))
        return "is a folder, not a file";
    if (S_ISFIFO(st.st_mode))
        return "is a pipe, not a file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "is a device, not a file";
    if (S_ISSOCK(st.st_mode))
        return "is a socket, not a file";
    return "could not be opened: " + std::string(broker_error);
}

std::optional<std::string> grant_launch_path(PathBroker& broker, const std::filesystem::path& path,
                                             const LaunchRefusals& refusals) {
    auto key = grant_picked_file(broker, path);
    if (key)
        return std::move(*key);
    const std::string shown = utf8_replace_invalid(path.native());
    if (key.error() == kPathNotUtf8) {
        if (refusals.unnamable)
            refusals.unnamable(shown);
    } else if (refusals.refused && !path.empty()) { // an empty argument names nothing to tell of
        refusals.refused(shown, launch_refusal_reason(path, key.error()));
    }
    // Runs after either branch, and for an empty path too, so the log hears of refusals the user
    // is not told of.
    if (refusals.skipped)
        refusals.skipped(path, key.error());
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
        // Set even when the queue is empty, since later launches must bypass it from now on.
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
