/*
 * Connects to the user's session bus through sd-bus and lets an outside poll loop drive it: the
 * loop waits on Fd for Events or until TimeoutMs runs out, then calls Process, which drains every
 * pending message. MutterBus subscribes to PropertiesChanged on Mutter's DisplayConfig object and
 * only then reads PowerSaveMode once. It keeps whether that value is above zero and tells its
 * PowerListener whenever a later signal flips it. GnomeShell sends a single unanswered property
 * Set. Without QUELLORA_SD_BUS both Open functions return nullptr, and the other calls return -1,
 * 0 or false or do nothing.
 */
#include "platform/wayland/wl_bus.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef QUELLORA_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace quellora::wayland {

#ifdef QUELLORA_SD_BUS

namespace {

constexpr const char* kMutterName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kMutterPath = "/org/gnome/Mutter/DisplayConfig";

}  // namespace

std::unique_ptr<SessionBus> SessionBus::Open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return std::unique_ptr<SessionBus>(new SessionBus(bus));
}

SessionBus::~SessionBus() { sd_bus_flush_close_unref(bus_); }

int SessionBus::Fd() const { return sd_bus_get_fd(bus_); }

short SessionBus::Events() const { return static_cast<short>(sd_bus_get_events(bus_)); }

// sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC deadline in microseconds, and UINT64_MAX
// means there is none, so the same clock is read here to turn it into a relative wait for poll.
int SessionBus::TimeoutMs() const {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
    // The wait is rounded up so poll never wakes before the deadline, and it is capped at a
    // minute. For example, a deadline 2,500 µs away gives (2500 + 999) / 1000 = 3 ms, and one
    // already past gives 0.
    return until <= nowUs ? 0 : static_cast<int>(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
}

// sd_bus_process returns a positive value while it handled something, 0 once nothing is left and a
// negative value on failure. Only the failure makes this return false.
bool SessionBus::Process() {
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    return r >= 0;
}

// A MutterBus whose match or first property read fails is dropped here, so callers see nullptr
// rather than an object that would never report anything.
std::unique_ptr<MutterBus> MutterBus::Open(SessionBus& bus, PowerListener& listener) {
    std::unique_ptr<MutterBus> m(new MutterBus(bus, listener));
    if (!m->Start()) return nullptr;
    return m;
}

MutterBus::~MutterBus() { sd_bus_slot_unref(slot_); }

struct MutterBus::Handler {
    static int Changed(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<MutterBus*>(data)->Changed(m);
        return 0;
    }
};

bool MutterBus::Start() {
    // The signal first, then the value, so that no change falls between.
    if (sd_bus_match_signal(bus_.Bus(), &slot_, kMutterName, kMutterPath, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &Handler::Changed, this) < 0)
        return false;
    // The error must start as SD_BUS_ERROR_NULL, and it is freed whatever the call returned.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int32_t mode = 0;
    const int r = sd_bus_get_property_trivial(bus_.Bus(), kMutterName, kMutterPath, kMutterName, "PowerSaveMode",
                                              &error, 'i', &mode);
    sd_bus_error_free(&error);
    if (r < 0) return false;
    // Any PowerSaveMode above zero counts as off.
    off_ = mode > 0;
    return true;
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated).
void MutterBus::Changed(sd_bus_message* m) {
    // The same path may carry other interfaces' changes, and those are ignored. Only the changed
    // dictionary is read; the invalidated list after it never is. Any read error ends the walk
    // quietly.
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || std::strcmp(interface, kMutterName) != 0) return;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return;
        if (std::strcmp(name, "PowerSaveMode") == 0) {
            int32_t mode = 0;
            // The listener hears only of a change in the on/off view, so a new mode that is still
            // above zero, like the old one, calls nothing.
            if (sd_bus_message_read(m, "v", "i", &mode) >= 0 && (mode > 0) != off_) {
                off_ = mode > 0;
                listener_.PowerChanged();
            }
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return;
        }
        // Each dictionary entry has to be left before the next one can be entered.
        sd_bus_message_exit_container(m);
    }
}

void GnomeShell::LeaveOverview() {
    sd_bus_message* m = nullptr;
    // The value goes as a variant holding boolean false. The call is sent only if building and
    // appending both succeeded, and the message is unreferenced on either path.
    if (sd_bus_message_new_method_call(bus_.Bus(), &m, "org.gnome.Shell", "/org/gnome/Shell",
                                       "org.freedesktop.DBus.Properties", "Set") >= 0 &&
        sd_bus_message_append(m, "ssv", "org.gnome.Shell", "OverviewActive", "b", 0) >= 0)
        sd_bus_call_async(bus_.Bus(), nullptr, m, nullptr, nullptr, 0);  // no answer awaited
    sd_bus_message_unref(m);
}

#else

// Built without a D-Bus library there is no bus, and nothing is made on it.
std::unique_ptr<SessionBus> SessionBus::Open() { return nullptr; }
SessionBus::~SessionBus() = default;
int SessionBus::Fd() const { return -1; }
short SessionBus::Events() const { return 0; }
int SessionBus::TimeoutMs() const { return -1; }
bool SessionBus::Process() { return false; }
std::unique_ptr<MutterBus> MutterBus::Open(SessionBus&, PowerListener&) { return nullptr; }
MutterBus::~MutterBus() = default;
struct MutterBus::Handler {
    static int Changed(sd_bus_message* m, void* data, sd_bus_error*) {
        static_cast<MutterBus*>(data)->Changed(m);
        return 0;
    }
};

bool MutterBus::Start() { return false; }
void MutterBus::Changed(sd_bus_message*) {}
void GnomeShell::LeaveOverview() {}

#endif

}  // namespace quellora::wayland
