// Mutter and GNOME Shell on the session bus, each an object of its own on
// the one connection: Mutter's display configuration, whose PowerSaveMode
// (one for every monitor) says when it has put the monitors to power
// saving, followed through its PropertiesChanged signal; and the Shell's
// Overview, closed when the saver shows.
#pragma once

#include <memory>

#include "platform/wayland/wl_power.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace quellora::wayland {

// The one connection to the session bus.
class SessionBus {
public:
    // nullptr where there is no session bus (or the program was built
    // without a D-Bus library).
    static std::unique_ptr<SessionBus> Open();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* Bus() const { return bus_; }
    // For the poll: the descriptor, what to wait for on it, and the
    // milliseconds until Process must run even without input (-1: none).
    int Fd() const;
    short Events() const;
    int TimeoutMs() const;
    // Handles what arrived; false once the bus has gone away.
    bool Process();

private:
    explicit SessionBus(sd_bus* bus) : bus_(bus) {}
    sd_bus* bus_;
};

// Mutter's display configuration: whether it has put its monitors to power
// saving.
class MutterBus {
public:
    // nullptr where Mutter is not on the bus.
    static std::unique_ptr<MutterBus> Open(SessionBus& bus, PowerListener& listener);
    ~MutterBus();
    MutterBus(const MutterBus&) = delete;
    MutterBus& operator=(const MutterBus&) = delete;

    bool Off() const { return off_; }

private:
    MutterBus(SessionBus& bus, PowerListener& listener) : bus_(bus), listener_(listener) {}
    bool Start();
    struct Handler;  // PropertiesChanged's
    void Changed(sd_bus_message* m);

    SessionBus& bus_;
    PowerListener& listener_;
    sd_bus_slot* slot_ = nullptr;
    bool off_ = false;
};

// GNOME Shell's own calls.
class GnomeShell {
public:
    explicit GnomeShell(SessionBus& bus) : bus_(bus) {}
    // Closes the Overview (OverviewActive, a property the Shell lets any
    // client set), which would show the saver's windows as thumbnails among
    // its own and take the first Escape for itself. Not waited for.
    void LeaveOverview();

private:
    SessionBus& bus_;
};

}  // namespace quellora::wayland
