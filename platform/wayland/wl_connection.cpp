// The connection to the compositor: the registry, the globals, the outputs
// and whether they are on.
#include "platform/wayland/wl_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef QUELLORA_KDE_DPMS
#include "dpms-client-protocol.h"
#endif
#include "fractional-scale-v1-client-protocol.h"
#include "platform/wayland/layer_shell.h"
#include "platform/wayland/wl_release.h"
#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace quellora::wayland {

namespace {

// The DPMS watcher and the xdg_output are made from the wl_output, so they go first and the
// wl_output itself goes last.
void ReleaseOutput(WlOutput& o) {
    o.dpms.reset();
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    Release(o.output, WL_OUTPUT_RELEASE_SINCE_VERSION, wl_output_release, wl_output_destroy);
}

// _Exit runs no destructors or atexit handlers, so stderr is flushed by hand before it.
[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "quellora: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// What libwayland last had to say: kept for the one line of an error, never
// printed by itself.
std::string g_lastLog;

// Messages longer than 511 characters are cut short. Trailing newlines and spaces are stripped so
// the text fits inside Die's single line.
void KeepLog(const char* format, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_lastLog = buf;
    while (!g_lastLog.empty() && (g_lastLog.back() == '\n' || g_lastLog.back() == ' ')) g_lastLog.pop_back();
}

// --- output listeners: they record, and say when an output is described ----

WlOutput* Out(void* data) { return static_cast<WlOutput*>(data); }

// When an xdg_output exists, its logical position takes over from the position given here, so only
// the transform is kept then.
void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
                int32_t transform) {
    if (!Out(data)->xdg) {
        Out(data)->desc.logicalX = x;
        Out(data)->desc.logicalY = y;
    }
    Out(data)->desc.transform = transform;
}

// Only the current mode counts; the other modes an output advertises are ignored.
void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        Out(data)->desc.modeWidth = width;
        Out(data)->desc.modeHeight = height;
    }
}

// A factor of 0 or below is raised to 1, so later divisions by the scale stay defined.
void OnScale(void* data, wl_output*, int32_t factor) { Out(data)->desc.scale = std::max(1, factor); }
void OnName(void* data, wl_output*, const char* name) { Out(data)->name = name; }
void OnDescription(void*, wl_output*, const char*) {}

void OnXdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    Out(data)->desc.logicalX = x;
    Out(data)->desc.logicalY = y;
}
void OnXdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
    Out(data)->desc.logicalWidth = w;
    Out(data)->desc.logicalHeight = h;
}
void OnXdgName(void* data, zxdg_output_v1*, const char* name) {
    // The wl_output name event wins; the xdg-output name fills in only when none came.
    if (Out(data)->name.empty()) Out(data)->name = name;
}
void OnXdgDescription(void*, zxdg_output_v1*, const char*) {}

// Every ping must be answered, or the compositor may treat the client as unresponsive.
void OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {OnPing};

template <typename T>
T* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, version));
}

}  // namespace

// Replacing libwayland's log handler keeps its messages off stderr; they only surface through
// Lost.
WlConnection::WlConnection(wl_display* display, ConnectionEvents& events) : display_(display), events_(events) {
    wl_log_set_handler_client(KeepLog);
    if (const char* only = std::getenv("SWAYLOCK_PLUGIN_OUTPUT_NAME")) onlyOutput_ = only;
    measuring_ = std::getenv("QUELLORA_FRAME_LOG") != nullptr;
}

void WlConnection::Start() {
    static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The first roundtrip delivers the globals. The second delivers the events of the objects
    // bound in response, such as each output's geometry, mode and done. Either failing ends the
    // process.
    if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) Lost();
    if (!compositor_) Die("the Wayland compositor offers no wl_compositor");
    if (!shm_) Die("the Wayland compositor offers no wl_shm");
    if (!layerShell_ && !wmBase_) Die("the Wayland compositor offers neither zwlr_layer_shell_v1 nor xdg_wm_base");
    // Only fully described outputs count, so with the output filter set, an output that exists but
    // has a different name leaves this empty too.
    if (CoveredOutputs().empty())
        Die(onlyOutput_.empty() ? "the Wayland compositor has no output"
                                : "no Wayland output named " + onlyOutput_);
    // Mutter offers no power protocol: its display configuration on the
    // session bus says when it has put the monitors to power saving; the
    // Shell's calls go on the same connection.
    if (mutterShell_ && !dpmsManager_) {
        // The bus is only wanted under Mutter without KDE's DPMS manager. If MutterBus cannot
        // start, the bus is dropped as well, so Bus() reports none and the poll never waits on it.
        bus_ = SessionBus::Open();
        if (bus_) mutterBus_ = MutterBus::Open(*bus_, *this);
        if (mutterBus_)
            shell_ = std::make_unique<GnomeShell>(*bus_);
        else
            bus_.reset();
    }
}

// The bus objects go before the bus they hold references to, and the outputs before the managers.
// The final flush sends the destroy requests before the disconnect.
WlConnection::~WlConnection() {
    shell_.reset();
    mutterBus_.reset();
    bus_.reset();
    for (auto& o : outputs_) ReleaseOutput(*o);
    // The globals' proxies: a disconnect leaves them to us.
#ifdef QUELLORA_KDE_DPMS
    if (dpmsManager_) org_kde_kwin_dpms_manager_destroy(dpmsManager_);
#endif
    if (presentation_) wp_presentation_destroy(presentation_);
    if (xdgOutputs_) zxdg_output_manager_v1_destroy(xdgOutputs_);
    if (fractionalScale_) wp_fractional_scale_manager_v1_destroy(fractionalScale_);
    if (viewporter_) wp_viewporter_destroy(viewporter_);
    if (wmBase_) xdg_wm_base_destroy(wmBase_);
    if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
    if (shm_) wl_shm_destroy(shm_);
    if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void WlConnection::OnGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WlConnection*>(data)->AddGlobal(name, interface, version);
}

void WlConnection::OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<WlConnection*>(data)->RemoveGlobal(name);
}

void WlConnection::AddGlobal(uint32_t name, const char* interface, uint32_t version) {
    const std::string i = interface;
    // KWin's own globals (wlroots offers KDE's server decorations too, never these).
    if (i == "kde_output_device_v2" || i == "org_kde_kwin_dpms_manager") kdeShell_ = true;
    if (i == wl_compositor_interface.name) {
        // Each bind asks for the lower of the offered version and the highest one this code
        // handles, so it never requests more than the compositor has.
        compositor_ = Bind<wl_compositor>(registry_, name, wl_compositor_interface, std::min(version, 4u));
    } else if (i == wl_subcompositor_interface.name) {
        subcompositor_ = Bind<wl_subcompositor>(registry_, name, wl_subcompositor_interface, 1);
    } else if (i == wl_shm_interface.name) {
        shm_ = Bind<wl_shm>(registry_, name, wl_shm_interface, 1);
    } else if (i == zwlr_layer_shell_v1_interface.name) {
        layerShellOffered_ = true;
        // QUELLORA_WAYLAND_SHELL=xdg: full-screen toplevels even where the layer shell is offered.
        const char* shell = std::getenv("QUELLORA_WAYLAND_SHELL");
        // layerShellOffered_ was already set, so BlackUnder still sees the layer shell even when
        // the environment forces xdg toplevels.
        if (!(shell && std::strcmp(shell, "xdg") == 0))
            layerShell_ = Bind<zwlr_layer_shell_v1>(registry_, name, zwlr_layer_shell_v1_interface, std::min(version, 3u));
    } else if (i == xdg_wm_base_interface.name) {
        wmBase_ = Bind<xdg_wm_base>(registry_, name, xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wmBase_, &kWmBaseListener, this);
    } else if (i == wp_viewporter_interface.name) {
        viewporter_ = Bind<wp_viewporter>(registry_, name, wp_viewporter_interface, 1);
    } else if (i == wp_fractional_scale_manager_v1_interface.name) {
        fractionalScale_ =
            Bind<wp_fractional_scale_manager_v1>(registry_, name, wp_fractional_scale_manager_v1_interface, 1);
    } else if (i == wp_presentation_interface.name && measuring_) {
        presentation_ = Bind<wp_presentation>(registry_, name, wp_presentation_interface, 1);
    } else if (i == "gtk_shell1") {
        mutterShell_ = true;
    } else if (i == zxdg_output_manager_v1_interface.name) {
        xdgOutputs_ = Bind<zxdg_output_manager_v1>(registry_, name, zxdg_output_manager_v1_interface, std::min(version, 3u));
        // The xdg-output manager may be announced after some outputs, so outputs already known get
        // their xdg_output now; AddXdgOutput skips any that have one.
        for (auto& o : outputs_) AddXdgOutput(*o);
#ifdef QUELLORA_KDE_DPMS
    } else if (i == org_kde_kwin_dpms_manager_interface.name) {
        dpmsManager_ = Bind<org_kde_kwin_dpms_manager>(registry_, name, org_kde_kwin_dpms_manager_interface, 1);
        // DPMS watchers are likewise added late to outputs announced before the manager.
        for (auto& o : outputs_) WatchPower(*o);
#endif
    } else if (i == wl_seat_interface.name && !seat_ && !PluginMode()) {
        // Under a lock screen the saver takes no input: it never binds the seat.
        seat_ = name;
        events_.SeatOffered(Bind<wl_seat>(registry_, name, wl_seat_interface, std::min(version, 5u)));
    } else if (i == wl_output_interface.name) {
        static const wl_output_listener kOutputListener = {OnGeometry, OnMode,   OnOutputDone,
                                                           OnScale,    OnName,   OnDescription};
        auto o = std::make_unique<WlOutput>();
        o->connection = this;
        o->globalName = name;
        o->version = std::min(version, 4u);
        o->output = Bind<wl_output>(registry_, name, wl_output_interface, o->version);
        // The listener data points at the heap WlOutput, whose address stays put while outputs_
        // grows.
        wl_output_add_listener(o->output, &kOutputListener, o.get());
        if (xdgOutputs_) AddXdgOutput(*o);
        WatchPower(*o);
        outputs_.push_back(std::move(o));
    }
}

// Every done, including those after later changes, goes through Described, so both the first full
// description and each change reach OutputDescribed.
void WlConnection::OnOutputDone(void* data, wl_output*) {
    Out(data)->wlDone = true;
    Out(data)->connection->Described(*Out(data));
}

void WlConnection::OnXdgDone(void* data, zxdg_output_v1*) {
    // Before version 3 the logical place comes after wl_output.done, and
    // this is what says it came (at the start and after every change).
    Out(data)->xdgDone = true;
    if (Out(data)->xdgVersion < 3) Out(data)->connection->Described(*Out(data));
}

void WlConnection::AddXdgOutput(WlOutput& o) {
    static const zxdg_output_v1_listener kXdgOutputListener = {OnXdgPosition, OnXdgSize, OnXdgDone, OnXdgName,
                                                               OnXdgDescription};
    if (o.xdg) return;
    // The xdg_output takes the manager's version, which decides whether its own done event
    // matters.
    o.xdgVersion = zxdg_output_manager_v1_get_version(xdgOutputs_);
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs_, o.output);
    zxdg_output_v1_add_listener(o.xdg, &kXdgOutputListener, &o);
}

void WlConnection::WatchPower(WlOutput& o) {
    PowerListener& listener = *this;
    if (dpmsManager_ && !o.dpms) o.dpms = std::make_unique<KdeDpms>(dpmsManager_, o.output, listener);
}

// The output is taken out of outputs_ before OutputGoing, so CoveredOutputs and Monitors already
// leave it out while the handler lets go of what was made on it. The proxies are released between
// OutputGoing and OutputGone. Removals of other globals, apart from the bound seat, are ignored.
void WlConnection::RemoveGlobal(uint32_t name) {
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
        if ((*it)->globalName != name) continue;
        std::unique_ptr<WlOutput> gone = std::move(*it);
        outputs_.erase(it);
        events_.OutputGoing(*gone);
        ReleaseOutput(*gone);
        events_.OutputGone();
        return;
    }
    if (seat_ && name == *seat_) {
        seat_.reset();
        events_.SeatGone();
    }
}

void WlConnection::Described(WlOutput& o) {
    // Only a whole description counts; version 1 has no done at all and is
    // described once the roundtrips of the start are over.
    if (o.Described()) events_.OutputDescribed();
}

void WlConnection::LeaveOverview() {
    if (shell_) shell_->LeaveOverview();
}

// When Process fails, the Shell and Mutter objects go before the bus they use. PowerChanged is
// raised only if the bus had said the monitors were off, because OutputOn now reports them on.
void WlConnection::ProcessBus() {
    if (!bus_ || bus_->Process()) return;
    // The bus went away: nothing says the monitors are off any more.
    const bool wasOff = mutterBus_ && mutterBus_->Off();
    shell_.reset();
    mutterBus_.reset();
    bus_.reset();
    if (wasOff) events_.PowerChanged();
}

// Both sources must agree that the output is on. For example, KWin's DPMS reporting on while
// Mutter's bus reports power saving gives false; with neither source present, the output counts as
// on.
bool WlConnection::OutputOn(const WlOutput& o) const {
    return (!o.dpms || o.dpms->On()) && !(mutterBus_ && mutterBus_->Off());
}

std::vector<WlOutput*> WlConnection::CoveredOutputs() const {
    std::vector<WlOutput*> out;
    for (const auto& o : outputs_)
        if (o->Described() && (onlyOutput_.empty() || o->name == onlyOutput_)) out.push_back(o.get());
    return out;
}

std::vector<Monitor> WlConnection::Monitors() const {
    std::vector<posix::OutputDescription> descs;
    for (WlOutput* o : CoveredOutputs()) descs.push_back(o->desc);
    return posix::LayOutOutputs(descs);
}

// EPROTO marks a protocol error that the compositor sent. Any other error code gets the generic
// message about a lost connection.
void WlConnection::Lost() {
    const int code = wl_display_get_error(display_);
    if (code == EPROTO) {
        const wl_interface* iface = nullptr;
        uint32_t id = 0;
        const uint32_t error = wl_display_get_protocol_error(display_, &iface, &id);
        char buf[160];
        std::snprintf(buf, sizeof buf, "Wayland protocol error %u on %s@%u", error, iface ? iface->name : "?", id);
        // libwayland's own words carry the compositor's message.
        Die(g_lastLog.empty() ? std::string(buf) : "Wayland protocol error: " + g_lastLog);
    }
    Die("lost the connection to the Wayland compositor");
}

}  // namespace quellora::wayland
