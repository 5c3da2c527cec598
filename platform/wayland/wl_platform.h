// The platform on a Wayland compositor, for the full-screen saver alone, on
// top of the rest: it makes the connection (wl_connection.h), the one window
// of platform.h (wl_window.h, a surface per output drawn from one 1-bit
// picture of the whole window into wl_shm buffers) and the seat beside it
// (wl_seat.h), hands each what the others tell, and runs the loop. Outputs
// (and their changes, reported to the core) come from wl_output and
// xdg-output in device pixels (posix/output_layout.h places them), and
// whether each is on from KWin's DPMS protocol or Mutter's display
// configuration on the session bus (elsewhere only the frame callbacks that
// stop tell it); the keyboard and the pointer come through wl_seat, except
// under a lock screen, where the saver takes no input.
//
// What the other modes need (a host's window to draw into, the About dialog)
// stays on X11: CreateWindow makes nothing but the saver's own window here.
// What it shares with the X11 host, the services only Windows has among
// them, is posix/desktop_platform.h's.
#pragma once

#include <wayland-client.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/desktop_platform.h"
#include "platform/wayland/wl_connection.h"
#include "platform/wayland/wl_seat.h"
#include "platform/wayland/wl_window.h"

namespace quellora::wayland {

class WlPlatform final : public posix::DesktopPlatform,
                         private ConnectionEvents,
                         private WindowHost,
                         private SeatEvents {
public:
    // Takes over an open connection; ends the process with one line on
    // stderr when a global the saver cannot do without is missing.
    explicit WlPlatform(wl_display* display);
    ~WlPlatform() override;

    // Message loop primitives.
    bool ProcessOneMessage() override;
    void WaitUntil(std::optional<uint32_t> dueTick) override;

    // Windows.
    std::unique_ptr<quellora::Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    bool GetWindowRect(WindowHandle window, Rect& out) override;
    bool IsWindow(WindowHandle window) override;
    bool CanDrawInto(WindowHandle window) override { return IsWindow(window); }
    int ScreenWidth() override;
    int ScreenHeight() override;
    Rect VirtualScreen() override;
    std::vector<Monitor> Monitors() override { return conn_.Monitors(); }

    std::optional<PlatformFamily> PlatformId() override { return PlatformFamily::Wayland; }

private:
    // ConnectionEvents
    void OutputDescribed() override;
    void OutputGoing(WlOutput& o) override;
    void OutputGone() override;
    void PowerChanged() override;
    void SeatOffered(wl_seat* seat) override;
    void SeatGone() override;
    // WindowHost
    void SurfacesGoing(const OutputSurfaces& s) override;
    void WindowGone(WlWindow& w) override;
    // SeatEvents
    void PointerAt(const OutputSurfaces& s, wl_surface* on, double x, double y, uint32_t shift, bool moved) override;
    void Button(MouseButton button, uint32_t shift, uint32_t time) override;
    void Key(bool down, uint16_t vk, uint32_t shift) override;
    bool CursorHidden() const override { return DesktopPlatform::CursorHidden(); }

    void CursorChanged() override;
    // Presents what is due, sends it and waits for the compositor (and the
    // bus) until `wait` (nullptr: for ever; zero: not at all).
    void Poll(const timespec* wait);

    WlConnection conn_;
    std::unique_ptr<WlSeat> seat_;
    WlWindow* window_ = nullptr;
};

}  // namespace quellora::wayland
