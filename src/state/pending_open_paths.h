#pragma once
// The queue of paths to open: those given on the command line, then those handed over by later
// launches until the page takes the queue. Once taken, later launches bypass it: their paths are
// granted and sent to the page at once.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"

namespace quillet {

struct PathBroker;

// The event that tells the page of a path it was handed but cannot be given: its name is not valid
// UTF-8, which no JSON text can carry. The payload is the path as text, bad bytes as U+FFFD.
inline constexpr std::string_view kOpenNameRefusedEvent = "open-name-refused";

// The event that tells the page of a path it was handed that is not a file it can open: a folder, a
// missing file, a pipe or a device. The payload is {"path": the path as text, "reason": why, in words
// that follow the path ("is a folder, not a file")}.
inline constexpr std::string_view kOpenPathRefusedEvent = "open-path-refused";

// Hears the shown text of each path refused for its name.
using UnnamablePathSink = std::function<void(const std::string& shown_path)>;

// Hears the shown text of each path refused for what it is, and why (see kOpenPathRefusedEvent).
using RefusedPathSink = std::function<void(const std::string& shown_path, const std::string& reason)>;

// Hears each path that is not opened and the broker's reason (a missing file, a folder, ...).
using SkippedPathSink = std::function<void(const std::filesystem::path& path, std::string_view reason)>;

// Who hears of a launch path that is not opened. The user is told of each (`unnamable`, `refused`), so
// nothing given on the command line goes missing without a word; the log hears of all (`skipped`).
struct LaunchRefusals {
    UnnamablePathSink unnamable;
    RefusedPathSink refused;
    SkippedPathSink skipped;
};

// Why a path the broker refused with `broker_error` cannot be opened, as words that follow the path:
// "is a folder, not a file", "does not exist", "is a pipe, not a file", "is a device, not a file".
std::string launch_refusal_reason(const std::filesystem::path& path, std::string_view broker_error);

// Grants a path handed over by a launch and answers its key; a refusal is told as `refusals` says.
std::optional<std::string> grant_launch_path(PathBroker& broker, const std::filesystem::path& path,
                                             const LaunchRefusals& refusals);

// Notes in the diagnostic log that a path given by `source` ("launch", "drop") was not opened, and why.
void log_skipped_open(std::string_view source, const std::filesystem::path& path, std::string_view reason);

struct PendingQueue {
    std::deque<std::filesystem::path> queue; // not yet granted, oldest first
    bool taken = false;                      // set once by the page's first take; never cleared
};

// The managed state: the queue behind its own lock. A holder that fails marks the lock, and every
// later use then answers LockFailed.
struct PendingOpenPaths {
    Guarded<PendingQueue> state;

    PendingOpenPaths() = default;
    explicit PendingOpenPaths(const std::vector<std::string>& launch_paths);
};

// Marks the queue taken and moves every queued path out, in order. The one switch from collecting to
// passing through happens here, under the lock, so a later launch's paths end up either in this
// answer or sent as events afterwards, never both.
std::expected<std::vector<std::filesystem::path>, LockFailed> take_pending_paths(PendingOpenPaths& pending);

// Appends the paths while the queue has not been taken and answers true; answers false (leaving
// `paths` to the caller) once it has.
std::expected<bool, LockFailed> queue_until_taken(PendingOpenPaths& pending,
                                                  const std::vector<std::filesystem::path>& paths);

} // namespace quillet
