#pragma once
// Watching the open documents' files for changes made by other programs.
//
// The page sends the whole set of files it has open every time that set changes; each set gets a new
// watcher, which replaces the one before. A watcher watches the folder of each file (not its
// subfolders) and has two threads: the notifier's, which reads the system's change reports and puts
// them into the event channel, and the event thread, which collects reports until 100 ms pass without
// one and then emits "file-changed" once per watched file that changed, with the path text the page
// used. Removals are not reported; a file deleted and created again, or replaced through a rename, is.
//
// Ownership: `WatcherState` owns the running watcher; the running watcher owns its notifier, its two
// threads and the channel between them. Stopping a watcher first reports the batch it holds, then
// joins both threads. The state's lock guards only which watcher is held; the threads never take it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/command_error.h"

namespace quillet {

struct PathBroker;

// Reports that follow each other closer than this are one batch.
inline constexpr std::chrono::milliseconds kWatchQuietPeriod{100};

using WatchClock = std::chrono::steady_clock;

enum class ChangeKind { creation, modification, removal, access, unknown, other };

// One report of the notifier: what happened, and the full paths it concerns.
struct ChangeReport {
    ChangeKind kind = ChangeKind::other;
    std::vector<std::filesystem::path> paths;
    // The system dropped reports: any watched file may have changed.
    bool overflow = false;
};

// What waiting for the next report gave.
struct Waited {
    enum class What { report, timeout, closed } what = What::closed;
    ChangeReport report;
};

// The event channel: an unbounded first-in-first-out queue from the notifier's thread to the event
// thread. After `close`, the reader still gets every queued report before it sees the channel closed.
class ReportChannel {
  public:
    void put(ChangeReport report);
    void put_all(std::vector<ChangeReport> reports);
    void close();
    // Waits for the next report, until `deadline` when one is given.
    Waited wait(std::optional<WatchClock::time_point> deadline);

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ChangeReport> queue_; // guarded by mutex_
    bool closed_ = false;            // guarded by mutex_
};

// Where the event loop takes its reports and its time from; tests script both.
struct ReportSource {
    std::function<Waited(std::optional<WatchClock::time_point>)> next;
    std::function<WatchClock::time_point()> now;
};

ReportSource channel_source(std::shared_ptr<ReportChannel> channel);

// The files one watcher reports on.
struct WatchTargets {
    std::unordered_set<std::string> watched_paths;           // canonical paths
    std::unordered_map<std::string, std::string> path_texts; // canonical path -> text the page used
};

// What the event thread does with a changed file.
struct WatchSink {
    // Whether the file is still granted (a closed document's file is no longer reported).
    std::function<bool(const std::filesystem::path& canonical)> allowed;
    // Reports one changed file by the text the page used for it.
    std::function<void(const std::string& path_text)> changed;
};

// The notifier's handler: creations and modifications (renames included) go into the channel; errors,
// removals and every other kind are dropped. A report of lost reports is kept.
void forward_watch_event(ReportChannel& channel, ChangeReport report);

// The body of the event thread: batches reports until `quiet` passes without one, then reports each
// changed watched file once. When the channel closes, the batch being collected is reported first.
void watch_event_loop(const ReportSource& source, const WatchTargets& targets, const WatchSink& sink,
                      std::chrono::milliseconds quiet = kWatchQuietPeriod);

// The change notifier alone: a watch on each folder (direct entries only), and its thread forwarding
// the system's reports into `channel` through `forward_watch_event`. Folders that cannot be watched are
// skipped. Fails with the system's description when the notifier cannot be created.
struct FolderNotifier;
std::expected<std::unique_ptr<FolderNotifier, void (*)(FolderNotifier*)>, std::string>
start_folder_notifier(const std::vector<std::filesystem::path>& folders,
                      std::shared_ptr<ReportChannel> channel);
// Stops the notifier: reports still queued in the system are forwarded, the channel is closed and the
// thread joined. Also done when the notifier is destroyed.
void stop_folder_notifier(FolderNotifier& notifier);
// How many folders the notifier watches.
std::size_t watched_folder_count(const FolderNotifier& notifier);

struct RunningWatcher;

// The managed state: the running watcher, if any. Created at start-up, lives for the process;
// destroying it stops the watcher.
struct WatcherState {
    WatcherState();
    ~WatcherState();
    WatcherState(const WatcherState&) = delete;
    WatcherState& operator=(const WatcherState&) = delete;

    std::mutex mutex;
    std::unique_ptr<RunningWatcher> active_watcher; // guarded by mutex

    // How a changed file reaches the page: the event "file-changed" to every window. Set before the
    // first watch; each watcher takes a copy when it starts.
    std::function<void(const std::string& path_text)> emit;
    // The quiet period that ends a batch.
    std::chrono::milliseconds quiet_period = kWatchQuietPeriod;
};

// Emits "file-changed" with the path text as a JSON string.
void emit_file_changed(const std::string& path_text);

// Builds and installs a watcher for exactly these files (texts that do not resolve are skipped), then
// stops the one it replaces. Fails with the notifier's text, leaving the previous watcher in place.
std::expected<void, std::string> start_watching(WatcherState& state, PathBroker& broker,
                                                const std::vector<std::string>& path_texts);

// Stops a watcher after reporting its held batch; nothing when none is given.
void clear_watches(std::unique_ptr<RunningWatcher> held);

// How many folders the held watcher watches (0 when none is held).
std::size_t active_watched_folders(WatcherState& state);

// `watch_files` {paths}: watches the granted files among the paths, dropping the others silently; with
// none left, stops watching.
std::expected<void, CommandError> watch_files(WatcherState& state, PathBroker& broker,
                                              const std::vector<std::string>& paths);

// `watch_file` {path}: watches this one granted file; a refused path rejects.
std::expected<void, CommandError> watch_file(WatcherState& state, PathBroker& broker, std::string_view path);

} // namespace quillet
