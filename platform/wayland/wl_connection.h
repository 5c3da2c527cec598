// The connection to the compositor and its globals: the registry, the
// outputs (their description in device pixels, from wl_output and
// xdg-output, and whether each is on), wl_shm, the compositor and the
// optional protocols; and Mutter and GNOME Shell on the session bus beside
// it. It knows nothing of what is made with them: what changes it tells
// through ConnectionEvents, which the platform implements.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/output_layout.h"
#include "platform/wayland/wl_bus.h"
#include "platform/wayland/wl_power.h"

struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct xdg_wm_base;
struct wp_viewporter;
struct wp_fractional_scale_manager_v1;
struct wp_presentation;

namespace quellora::wayland {

class WlConnection;

// An output as the compositor has described it so far.
struct WlOutput {
    WlConnection* connection = nullptr;
    uint32_t globalName = 0;
    wl_output* output = nullptr;
    uint32_t version = 0;
    zxdg_output_v1* xdg = nullptr;
    uint32_t xdgVersion = 0;
    std::string name;
    posix::OutputDescription desc;
    bool wlDone = false;   // wl_output.done came at least once (version 1 has none)
    bool xdgDone = false;  // zxdg_output_v1.done came at least once (version 3 sends none)
    std::unique_ptr<KdeDpms> dpms;  // KWin's word on whether it is on

    // Described in full: its wl_output's description and, before xdg-output
    // 3, its logical place, which comes after wl_output.done.
    bool Described() const {
        return (wlDone || version < 2) && (!xdg || xdgVersion >= 3 || xdgDone);
    }
};

// What the connection tells the one above it.
class ConnectionEvents {
public:
    // An output's description came whole, or changed.
    virtual void OutputDescribed() = 0;
    // An output goes: before, to let go of what was made on it, and after.
    virtual void OutputGoing(WlOutput& o) = 0;
    virtual void OutputGone() = 0;
    // An output was switched off or on.
    virtual void PowerChanged() = 0;
    // The compositor offers a seat (bound only while there is none), or
    // takes the one bound away.
    virtual void SeatOffered(wl_seat* seat) = 0;
    virtual void SeatGone() = 0;

protected:
    ~ConnectionEvents() = default;
};

class WlConnection final : private PowerListener {
public:
    // Takes over an open connection; nothing is asked of it until Start.
    WlConnection(wl_display* display, ConnectionEvents& events);
    ~WlConnection();
    WlConnection(const WlConnection&) = delete;
    WlConnection& operator=(const WlConnection&) = delete;

    // The globals, then every output's description; ends the process with
    // one line on stderr when a global the saver cannot do without is
    // missing.
    void Start();

    wl_display* Display() const { return display_; }
    wl_compositor* Compositor() const { return compositor_; }
    wl_shm* Shm() const { return shm_; }
    wl_subcompositor* Subcompositor() const { return subcompositor_; }
    zwlr_layer_shell_v1* LayerShell() const { return layerShell_; }
    xdg_wm_base* WmBase() const { return wmBase_; }
    wp_viewporter* Viewporter() const { return viewporter_; }
    wp_fractional_scale_manager_v1* FractionalScale() const { return fractionalScale_; }
    // Offered and asked for only while the measuring scripts keep a frame
    // log: the window asks it when each frame was presented, for them to read.
    wp_presentation* Presentation() const { return presentation_; }
    // Under a lock screen's plugin host (SWAYLOCK_PLUGIN_OUTPUT_NAME): one
    // output, and no input at all.
    bool PluginMode() const { return !onlyOutput_.empty(); }
    // The outputs the saver covers, in the order of Monitors().
    std::vector<WlOutput*> CoveredOutputs() const;
    std::vector<Monitor> Monitors() const;
    // Whether the compositor has the output on (its display not in power saving).
    bool OutputOn(const WlOutput& o) const;
    // GNOME Shell's Overview closed, so that the saver shows whole.
    void LeaveOverview();
    // Mutter, which needs telling more than other compositors.
    bool IsMutter() const { return mutterShell_; }
    // The black goes whole under the picture (see posix::PlanInput) on a
    // compositor that draws nothing under an opaque surface and takes a
    // window's size from its own surface alone (Mutter, KWin), and on one
    // that offers the layer shell without being KWin (sway and the other
    // wlroots desktops): sway 1.7's software renderer composites every
    // surface of the saver's on its own, and measured side by side it
    // spends less on one black pixel stretched under the picture than on
    // four bands around it (3.0 % of a core against 4.0 % at 1280x1024,
    // 9.6 % against 12.6 % at 3840x2160 at scale 2);
    // a wlroots that culls draws nothing of it beneath the picture anyway.
    bool BlackUnder() const { return mutterShell_ || kdeShell_ || layerShellOffered_; }

    // The session bus, for the poll (nullptr: none); Process after it.
    const SessionBus* Bus() const { return bus_.get(); }
    void ProcessBus();

    // Dispatching failed: says why in one line and ends the process.
    [[noreturn]] void Lost();

private:
    static void OnGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry*, uint32_t name);
    static void OnOutputDone(void* data, wl_output*);
    static void OnXdgDone(void* data, zxdg_output_v1*);
    void AddGlobal(uint32_t name, const char* interface, uint32_t version);
    void RemoveGlobal(uint32_t name);
    void AddXdgOutput(WlOutput& o);
    void WatchPower(WlOutput& o);
    void Described(WlOutput& o);
    void PowerChanged() override { events_.PowerChanged(); }

    wl_display* display_;
    ConnectionEvents& events_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractionalScale_ = nullptr;
    wp_presentation* presentation_ = nullptr;
    zxdg_output_manager_v1* xdgOutputs_ = nullptr;
    org_kde_kwin_dpms_manager* dpmsManager_ = nullptr;
    bool mutterShell_ = false;  // gtk_shell1: Mutter, whose power state is on the session bus
    bool kdeShell_ = false;     // KWin's own globals
    bool layerShellOffered_ = false;  // zwlr_layer_shell_v1, bound or not
    std::optional<uint32_t> seat_;  // the bound seat's global
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<MutterBus> mutterBus_;
    std::unique_ptr<GnomeShell> shell_;
    std::vector<std::unique_ptr<WlOutput>> outputs_;
    std::string onlyOutput_;  // SWAYLOCK_PLUGIN_OUTPUT_NAME: cover this output alone
    bool measuring_ = false;  // QUELLORA_FRAME_LOG is set
};

}  // namespace quellora::wayland
