/*
 * Turns inotify reports about folders into one notice per changed file. start_watching resolves
 * the wanted files, starts a notifier on their folders and an event thread, and swaps the new pair
 * into the shared state under its lock. The notifier thread queues creations, modifications and
 * overflows in a ReportChannel; the event thread batches them, resolves the raw paths, matches
 * them against the watched set and sends those the sink allows. Shutdown follows the same
 * direction: an eventfd wakes the notifier thread, which drains inotify and closes the channel,
 * and the closed channel ends the event thread.
 */
#include "files/watcher.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "files/path_broker.h"
#include "platform/shell.h"

namespace quillet {

namespace {

// What a folder watch reports: names added (created, moved in), content written, metadata changed
// (permissions, times, owner) and names moved out. Removals are not asked for: they are never reported.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

// Given a null buffer, realpath allocates the result itself, so it must be released with free. A
// path that does not resolve gives nothing rather than an error.
std::optional<std::string> canonical_text(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Overflow is tested apart from the kind because an overflow report carries the kind `other` and
// would otherwise be dropped.
bool kept_by_forwarding(const ChangeReport& report) {
    return report.overflow || report.kind == ChangeKind::creation || report.kind == ChangeKind::modification;
}

// The first matching group wins, so a mask holding both IN_CREATE and IN_ATTRIB counts as a
// creation. Both halves of a rename count as modifications: when a temporary file is renamed over
// a.txt, the IN_MOVED_TO for a.txt passes the forwarding filter.
ChangeKind kind_of(std::uint32_t mask) {
    if ((mask & IN_CREATE) != 0)
        return ChangeKind::creation;
    if ((mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE)) != 0)
        return ChangeKind::modification;
    if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0)
        return ChangeKind::removal;
    if ((mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) != 0)
        return ChangeKind::access;
    return ChangeKind::other;
}

// The raw paths of one batch, each once, and whether reports were lost.
struct Batch {
    std::unordered_set<std::string> paths;
    bool overflow = false;

    // One overflow marks the whole batch, and later reports cannot clear the mark.
    void add(const ChangeReport& report) {
        overflow = overflow || report.overflow;
        for (const auto& p : report.paths)
            paths.insert(p.string());
    }
};

// Paths are resolved here, after the batch has ended, so the outcome reflects what the names point
// to now. Collecting canonical paths in a set means that a file reached through two raw spellings
// is sent once.
void report_batch(const Batch& batch, const WatchTargets& targets, const WatchSink& sink) {
    std::unordered_set<std::string> changed;
    const auto consider = [&](const std::string& raw) {
        // The old name of a rename, or a file deleted since, no longer resolves and is skipped.
        if (auto canonical = canonical_text(raw); canonical && targets.watched_paths.contains(*canonical))
            changed.insert(std::move(*canonical));
    };
    // Lost reports name no files, so every watched file that still resolves is treated as changed.
    if (batch.overflow) {
        for (const auto& watched : targets.watched_paths)
            consider(watched);
    }
    for (const auto& raw : batch.paths)
        consider(raw);
    for (const auto& canonical : changed) {
        const std::filesystem::path path(canonical);
        // Asked at sending time, so a grant withdrawn while the batch was being collected already
        // counts.
        if (!sink.allowed(path))
            continue;
        const auto text = targets.path_texts.find(canonical);
        sink.changed(text != targets.path_texts.end() ? text->second : normalize_key(path));
    }
}

} // namespace

// ---- the channel ---------------------------------------------------------------------------------

void ReportChannel::put(ChangeReport report) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        queue_.push_back(std::move(report));
    }
    // Notified after the lock is released, so the woken reader does not at once block on the
    // mutex.
    ready_.notify_one();
}

void ReportChannel::put_all(std::vector<ChangeReport> reports) {
    if (reports.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        for (auto& r : reports)
            queue_.push_back(std::move(r));
    }
    // One wake-up is enough for several reports: the single reader tests the queue before it
    // sleeps and so takes the rest without another signal.
    ready_.notify_one();
}

void ReportChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

// The predicate is tested under the lock before sleeping, so a report or close that came earlier
// is not missed, and spurious wake-ups are absorbed. A timeout is answered only when the queue is
// empty and the channel still open.
Waited ReportChannel::wait(std::optional<WatchClock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_news = [&] { return !queue_.empty() || closed_; };
    if (deadline) {
        if (!ready_.wait_until(lock, *deadline, has_news))
            return Waited{Waited::What::timeout, {}};
    } else {
        ready_.wait(lock, has_news);
    }
    // The wait has ended with nothing queued, so the channel must be closed. Testing the queue
    // rather than closed_ is what lets queued reports out first.
    if (queue_.empty())
        return Waited{Waited::What::closed, {}};
    Waited out{Waited::What::report, std::move(queue_.front())};
    queue_.pop_front();
    return out;
}

ReportSource channel_source(std::shared_ptr<ReportChannel> channel) {
    return ReportSource{
        [channel](std::optional<WatchClock::time_point> deadline) { return channel->wait(deadline); },
        [] { return WatchClock::now(); }};
}

// ---- forwarding and the event loop ---------------------------------------------------------------

void forward_watch_event(ReportChannel& channel, ChangeReport report) {
    if (kept_by_forwarding(report))
        channel.put(std::move(report));
}

void watch_event_loop(const ReportSource& source, const WatchTargets& targets, const WatchSink& sink,
                      std::chrono::milliseconds quiet) {
    for (;;) {
        // No deadline here: between batches the thread sleeps until a report or the close arrives.
        Waited first = source.next(std::nullopt);
        if (first.what != Waited::What::report)
            return;
        Batch batch;
        batch.add(first.report);
        bool closed = false;
        for (;;) {
            // The deadline is set anew after each report. With a quiet period of 100 ms, reports
            // at 0, 80 and 160 ms form one batch that ends at about 260 ms; a steady stream of
            // closer reports keeps it open.
            Waited more = source.next(source.now() + quiet);
            if (more.what == Waited::What::report) {
                batch.add(more.report);
                continue;
            }
            closed = more.what == Waited::What::closed;
            break;
        }
        // A batch cut short by the watcher's stop is still reported: the change it holds may have been
        // made just before the page changed its set of open files.
        try {
            // Caught here because an exception leaving a thread's function would terminate the
            // process; the loop goes on with the next batch.
            report_batch(batch, targets, sink);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Quillet: a batch of file changes was dropped: %s\n", e.what());
        }
        if (closed)
            return;
    }
}

// ---- the notifier --------------------------------------------------------------------------------

struct FolderNotifier {
    // Both descriptors start at -1 so that the destructor closes only those that were opened.
    int inotify_fd = -1;
    int stop_fd = -1;
    std::unordered_map<int, std::filesystem::path> folders; // watch descriptor -> folder; fixed before
                                                            // the thread starts
    std::shared_ptr<ReportChannel> channel;
    std::thread thread;

    // The thread polls both descriptors, so it is joined before they are closed. This also cleans
    // up a half-built notifier when start_folder_notifier returns early.
    ~FolderNotifier() {
        stop_folder_notifier(*this);
        if (inotify_fd >= 0)
            ::close(inotify_fd);
        if (stop_fd >= 0)
            ::close(stop_fd);
    }
};

namespace {

// Reads every report the system holds now and forwards them; answers false when reading failed.
bool drain_notifier(FolderNotifier& n) {
    // One read can return many records, each a header followed by a name of header.len bytes. The
    // size leaves ample room, as a read fails when the next record does not fit.
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(n.inotify_fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The descriptor is non-blocking, so EAGAIN is the normal end of the drain: nothing is
            // left to read.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0)
            return true;
        std::vector<ChangeReport> reports;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            struct inotify_event header;
            std::memcpy(&header, buffer.data() + at, sizeof header);
            const char* name = buffer.data() + at + sizeof header;
            // Moved on before any `continue`, so skipped records are passed too. With a 16-byte
            // header and len = 16, the next record starts 32 bytes further on.
            at += sizeof header + header.len;
            ChangeReport report;
            // Tested before the folder lookup because an overflow record belongs to no watch; its
            // descriptor is -1 and would not be found.
            if ((header.mask & IN_Q_OVERFLOW) != 0) {
                report.kind = ChangeKind::other;
                report.overflow = true;
            } else {
                // IN_IGNORED says that the system has removed the watch; it describes no change to
                // a file.
                const auto folder = n.folders.find(header.wd);
                if (folder == n.folders.end() || (header.mask & IN_IGNORED) != 0)
                    continue;
                report.kind = kind_of(header.mask);
                // A zero len means that the event concerns the folder itself. Names are padded
                // with NULs, and building the string from the pointer stops at the first one.
                report.paths.push_back(header.len > 0 ? folder->second / std::string(name) : folder->second);
            }
            if (kept_by_forwarding(report))
                reports.push_back(std::move(report));
        }
        n.channel->put_all(std::move(reports));
    }
}

void notifier_thread(FolderNotifier* n) {
    // The second descriptor is the stop signal, which lets a poll without timeout be ended from
    // another thread.
    std::array<pollfd, 2> fds{{{n->inotify_fd, POLLIN, 0}, {n->stop_fd, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The stop is looked at first; its drain covers pending inotify data too, so the checks
        // below are not needed in that round.
        if ((fds[1].revents & POLLIN) != 0) {
            // Reports of changes made before the stop still go out.
            drain_notifier(*n);
            break;
        }
        if ((fds[0].revents & POLLIN) != 0 && !drain_notifier(*n))
            break;
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            break;
    }
    // The channel's only writer is done: the event thread reports its batch and ends.
    n->channel->close();
}

// A plain function as deleter lets the header hold the notifier in a unique_ptr while its type is
// still incomplete there.
void destroy_notifier(FolderNotifier* n) {
    delete n;
}

std::string system_text(int err) {
    return std::generic_category().message(err);
}

} // namespace

std::expected<std::unique_ptr<FolderNotifier, void (*)(FolderNotifier*)>, std::string>
start_folder_notifier(const std::vector<std::filesystem::path>& folders,
                      std::shared_ptr<ReportChannel> channel) {
    // Owned from the start, so each failure return below destroys the notifier and closes what was
    // opened.
    std::unique_ptr<FolderNotifier, void (*)(FolderNotifier*)> n(new FolderNotifier(), destroy_notifier);
    n->channel = std::move(channel);
    n->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (n->inotify_fd < 0)
        return std::unexpected(system_text(errno));
    n->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (n->stop_fd < 0)
        return std::unexpected(system_text(errno));
    for (const auto& folder : folders) {
        // A folder that vanished, is no folder, may not be read or exceeds the system's watch limit
        // is simply not watched.
        const int wd = ::inotify_add_watch(n->inotify_fd, folder.c_str(), kFolderEvents);
        // Two spellings of one folder get the same watch descriptor. The later spelling then
        // replaces the earlier, and the folder counts once.
        if (wd >= 0)
            n->folders[wd] = folder;
    }
    try {
        // The thread keeps a raw pointer. Moving the unique_ptr to the caller leaves the object
        // where it is, and the destructor joins the thread before the object goes away.
        n->thread = std::thread(notifier_thread, n.get());
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the change notifier: ") + e.what());
    }
    return n;
}

// A second call finds nothing to join and returns, so an explicit stop followed by the destructor
// is fine. It must not be called from the notifier's own thread, which cannot join itself.
void stop_folder_notifier(FolderNotifier& n) {
    if (!n.thread.joinable())
        return;
    // An eventfd takes writes of exactly eight bytes, hence the 64-bit value.
    const std::uint64_t one = 1;
    while (::write(n.stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    n.thread.join();
}

std::size_t watched_folder_count(const FolderNotifier& notifier) {
    return notifier.folders.size();
}

// ---- the managed state and the commands ----------------------------------------------------------

struct RunningWatcher {
    std::unique_ptr<FolderNotifier, void (*)(FolderNotifier*)> notifier{nullptr, destroy_notifier};
    std::thread events;

    // The order matters: the event thread ends only once the channel is closed, so joining it
    // before stopping the notifier would wait forever.
    ~RunningWatcher() {
        // The notifier's stop closes the channel; the event thread then reports its batch and ends.
        if (notifier)
            stop_folder_notifier(*notifier);
        if (events.joinable())
            events.join();
    }
};

WatcherState::WatcherState() : emit(emit_file_changed) {}

WatcherState::~WatcherState() {
    clear_watches(std::move(active_watcher));
}

void emit_file_changed(const std::string& path_text) {
    platform::emit_event("file-changed", nlohmann::json(path_text));
}

void clear_watches(std::unique_ptr<RunningWatcher> held) {
    held.reset();
}

std::size_t active_watched_folders(WatcherState& state) {
    // Held throughout the count, so the watcher cannot be swapped out and destroyed meanwhile. The
    // folder map itself no longer changes.
    std::lock_guard lock(state.mutex);
    return state.active_watcher ? watched_folder_count(*state.active_watcher->notifier) : 0;
}

std::expected<void, std::string> start_watching(WatcherState& state, PathBroker& broker,
                                                const std::vector<std::string>& path_texts) {
    auto channel = std::make_shared<ReportChannel>();

    WatchTargets targets;
    for (const auto& text : path_texts) {
        auto canonical = canonical_text(text);
        if (!canonical)
            continue;
        targets.watched_paths.insert(*canonical);
        // When two texts resolve to the same file, the later one is reported.
        targets.path_texts[*canonical] = text;
    }

    std::vector<std::filesystem::path> folders;
    std::unordered_set<std::string> seen;
    for (const auto& text : path_texts) {
        std::filesystem::path folder = std::filesystem::path(text).parent_path();
        // A bare name such as "a.txt" has an empty parent and adds no folder; files sharing a
        // folder add it once.
        if (!folder.empty() && seen.insert(folder.string()).second)
            folders.push_back(std::move(folder));
    }

    auto notifier = start_folder_notifier(folders, channel);
    if (!notifier)
        return std::unexpected(std::move(notifier.error()));

    // The broker is held by reference and used from the event thread, so it must outlive the
    // watcher. A failed lookup counts as not allowed.
    WatchSink sink{[&broker](const std::filesystem::path& canonical) {
                       const auto allowed = is_path_allowed(broker, canonical);
                       return allowed && *allowed;
                   },
                   state.emit ? state.emit : emit_file_changed};

    auto running = std::make_unique<RunningWatcher>();
    running->notifier = std::move(*notifier);
    try {
        // The thread gets its own copies of the targets, sink and quiet period and so never reads
        // the state. If it cannot start, `running` is destroyed on return, which stops the new
        // notifier.
        running->events = std::thread(
            [source = channel_source(channel), targets = std::move(targets), sink = std::move(sink),
             quiet = state.quiet_period] { watch_event_loop(source, targets, sink, quiet); });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("cannot start the watcher's event thread: ") + e.what());
    }

    std::unique_ptr<RunningWatcher> old;
    {
        std::lock_guard lock(state.mutex);
        // The new watches are already active, so no gap opens between the two watchers; a change
        // during the overlap can be reported by both.
        old = std::exchange(state.active_watcher, std::move(running));
    }
    // Stopped outside the lock: its last batch is reported while the new watcher already runs.
    clear_watches(std::move(old));
    return {};
}

std::expected<void, CommandError> watch_files(WatcherState& state, PathBroker& broker,
                                              const std::vector<std::string>& paths) {
    std::vector<std::string> accepted;
    for (const auto& p : paths) {
        if (auto key = try_authorize_path(broker, p))
            accepted.push_back(std::move(*key));
    }
    // An empty set must still take down the old watcher, or files no longer in the set would go on
    // being watched.
    if (accepted.empty()) {
        std::unique_ptr<RunningWatcher> old;
        {
            std::lock_guard lock(state.mutex);
            // Only taken out under the lock; joining the threads can take a while and happens
            // after it is released.
            old = std::move(state.active_watcher);
        }
        clear_watches(std::move(old));
        return {};
    }
    // The keys are passed on, not the page's own spellings, so later notices carry the key.
    if (auto started = start_watching(state, broker, accepted); !started)
        return std::unexpected(CommandError{CommandErrorKind::watch, std::move(started.error())});
    return {};
}

std::expected<void, CommandError> watch_file(WatcherState& state, PathBroker& broker, std::string_view path) {
    // A refusal returns before the state is touched, so the current watcher keeps running.
    auto key = require_authorized(broker, path);
    if (!key)
        return std::unexpected(command_error_from_message(std::move(key.error())));
    if (auto started = start_watching(state, broker, {*key}); !started)
        return std::unexpected(CommandError{CommandErrorKind::watch, std::move(started.error())});
    return {};
}

} // namespace quillet
