// The file watcher under a burst: 10,000 watched files in one folder, each changed once by a plain
// write, as fast as the system allows. Reports whether every changed file reached the page's event,
// and the time from the last change to the last event beside the 100 ms quiet period that ends a
// batch, the floor no watcher of this design can beat (ratio 1.00 is ideal).
// Usage: watcher_bench [files] [rounds]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "files/path_broker.h"
#include "files/watcher.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_set<std::string> seen; // guarded by mutex
    std::size_t events = 0;               // guarded by mutex
    Clock::time_point last;               // guarded by mutex

    std::size_t expected = 0;

    void add(const std::string& text) {
        bool done = false;
        {
            std::lock_guard lock(mutex);
            seen.insert(text);
            ++events;
            last = Clock::now();
            done = seen.size() >= expected;
        }
        // Woken once, so the waiting thread does not compete with the events it counts.
        if (done)
            changed.notify_all();
    }
};

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror("write");
        std::exit(1);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-watch-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = std::filesystem::canonical(tmpl);

    quillet::PathBroker broker;
    std::vector<std::string> keys;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < files; ++i) {
        paths.push_back(dir / ("doc-" + std::to_string(i) + ".md"));
        write_bytes(paths.back(), "first");
        keys.push_back(quillet::grant_existing_file(broker, paths.back().string()).value());
    }

    bool all_reported = true;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        Recorder recorder;
        recorder.expected = files;
        quillet::WatcherState state;
        state.emit = [&recorder](const std::string& text) { recorder.add(text); };
        if (!quillet::watch_files(state, broker, keys)) {
            std::fputs("watch_files failed\n", stderr);
            return 1;
        }
        const std::string content = "round " + std::to_string(round);
        for (const auto& p : paths)
            write_bytes(p, content);
        const Clock::time_point last_change = Clock::now();

        std::unique_lock lock(recorder.mutex);
        const bool complete = recorder.changed.wait_for(lock, std::chrono::seconds(30),
                                                        [&] { return recorder.seen.size() >= files; });
        const double latency_ms =
            std::chrono::duration<double, std::milli>(recorder.last - last_change).count();
        const double floor_ms = std::chrono::duration<double, std::milli>(quillet::kWatchQuietPeriod).count();
        std::printf("round %d: reported %zu of %zu changed files in %zu events; last change to last event "
                    "%.1f ms, batching floor %.0f ms, ratio %.2f\n",
                    round + 1, recorder.seen.size(), files, recorder.events, latency_ms, floor_ms,
                    latency_ms / floor_ms);
        all_reported = all_reported && complete;
        ratios.push_back(latency_ms / floor_ms);
        lock.unlock();
        (void)quillet::watch_files(state, broker, {});
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("watcher: every changed file reported: %s; median ratio to the 100 ms floor: %.2f\n",
                all_reported ? "yes" : "NO", ratios[ratios.size() / 2]);
    std::filesystem::remove_all(dir);
    return all_reported ? 0 : 1;
}
