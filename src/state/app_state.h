#pragma once
// The managed state: created once at start-up in this order, living for the process. Commands borrow
// it for the length of one call; each member guards itself with its own lock.

#include <atomic>
#include <memory>

namespace quillet {

struct Db;
struct PathBroker;
struct PageBytes;
struct PendingOpenPaths;
struct WatcherState;
struct Runtime;
namespace platform {
struct DialogService;
}
class UploadStore;

// Caption buttons are drawn by the page on this platform; the state holds nothing.
struct TrafficLightState {};

// Counts idle-suspension timers so that a stale one can tell it was superseded.
struct WebviewIdleState {
    std::atomic<unsigned long long> generation{0};
};

// True when this process was started with "--restore-setup".
struct SetupRestoreActive {
    bool value = false;
};

struct AppState {
    std::unique_ptr<Db> db;
    std::unique_ptr<PathBroker> broker;
    std::unique_ptr<PendingOpenPaths> pending;
    std::unique_ptr<WatcherState> watcher;
    std::unique_ptr<PageBytes> page_bytes;
    // The open and save dialogs: the desktop's own, or a stand-in under test.
    std::unique_ptr<platform::DialogService> dialogs;
    std::unique_ptr<UploadStore> uploads;
    TrafficLightState traffic_lights;
    WebviewIdleState webview_idle;
    SetupRestoreActive setup_restore;
    // The pools that task commands run on. Last, so it is destroyed first: its threads are joined
    // while the state they borrow still exists.
    std::unique_ptr<Runtime> runtime;

    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

} // namespace quillet
