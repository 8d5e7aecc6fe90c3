#pragma once
// A private session bus for one test: a dbus-daemon of its own, configured inside the test's throwaway
// folder, optionally with a folder of activatable services. The daemon ends when the object goes (a
// service it activated ends on its own, so tests give theirs short lives).

#include <filesystem>
#include <string>

#include <gio/gio.h>

namespace quillet::test {

class TestBus {
  public:
    // `folder` holds the configuration (and `services/`, the activatable services, when `with_services`).
    explicit TestBus(const std::filesystem::path& folder, bool with_services = false);
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // The bus's address; empty when the daemon did not start.
    const std::string& address() const { return address_; }
    // Where activatable service files go (when the bus was made with services).
    std::filesystem::path services() const { return folder_ / "services"; }
    // A new connection of the test's own to the bus (the caller unrefs it); null when it fails.
    GDBusConnection* connect() const;
    // Calls a method of the bus itself ("RequestName", "ReloadConfig", ...); false when it fails.
    bool call_bus(GDBusConnection* conn, const char* method, GVariant* params = nullptr) const;

  private:
    std::filesystem::path folder_;
    GSubprocess* daemon_ = nullptr;
    std::string address_;
};

// Writes an activatable service file for `name` that runs `command` (a full command line) and has the
// bus read it.
void add_service(const TestBus& bus, const std::string& name, const std::string& command);

} // namespace quillet::test
