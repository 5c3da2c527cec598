// The saver's window on Wayland: one OutputSurfaces per covered output, each
// showing its part of the window (the core's coordinates). The core paints
// into a 1-bit picture of the window, which notes the rows that changed;
// the surfaces take the changes into their buffers. A surface gets its next
// frame only once the compositor has shown the last one, an output the
// compositor has switched off gets none, and a surface whose last frame
// waits unshown for longer than a frame is unseen until it is shown.
//
// The listeners only record (a configure, a frame shown, a buffer released,
// an output switched on); one pass before the loop sends its requests acks,
// plans and presents what is due.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "moire/bitmap1.h"
#include "platform/dirty_region.h"
#include "platform/platform.h"
#include "platform/wayland/rows.h"
#include "platform/wayland/shm_pool.h"
#include "platform/wayland/wl_connection.h"
#include "platform/wayland/wl_output_surfaces.h"

namespace quellora::wayland {

class WlWindow;

// What the window tells the platform that made it.
class WindowHost {
public:
    // An output's surfaces go: the pointer is over them no more.
    virtual void SurfacesGoing(const OutputSurfaces& s) = 0;
    virtual void WindowGone(WlWindow& w) = 0;

protected:
    ~WindowHost() = default;
};

class WlWindow final : public quellora::Window, private SurfaceEvents {
public:
    // The one wake after the last frame that frees the buffers the
    // compositor has released meanwhile.
    static constexpr uint32_t kTrimAfterMs = BufferPool::kUnusedMs + 100;

    WlWindow(WlConnection& conn, WindowHost& host, const WindowParams& params, WindowEvents& events);
    ~WlWindow() override;

    // quellora::Window
    WindowHandle Handle() const override { return reinterpret_cast<WindowHandle>(this); }
    void Show() override;
    void Invalidate(const Rect* r) override;
    void PaintNow(const Rect* r) override;
    Rect ClientRect() const override { return Rect{0, 0, w_, h_}; }
    // The display image's rectangles: where the picture lies, black around.
    void SetCrossCursorRects(const std::vector<Rect>& rects) override;
    void SetPlacement(const Rect& r) override;

    // For the platform.
    Rect Placement() const { return Rect{x_, y_, x_ + w_, y_ + h_}; }
    bool PaintIfDirty();
    // A dark window is a hidden one: nothing is painted while no output shows it.
    bool Dirty() const { return dirty_.Pending(visible_ && !Dark()); }
    // When the window must run a pass though nothing else wakes it: once,
    // a while after the last frame, to free the buffers the compositor has
    // released. nullopt: nothing due.
    std::optional<uint32_t> WakeDue() const;
    // Acks, plans and presents what is due, on every surface.
    void Pass();
    // An output came, went or changed: the core lays the viewports out
    // again, and the surfaces follow in the next pass.
    void MonitorsChanged();
    void OutputGone(WlOutput& o);
    // An output was switched off or on.
    void PowerChanged();

    // Input, from the seat: where the pointer is on one of the surfaces
    // (`on`, the output's surface or one of its subsurfaces, in its logical
    // pixels), taken into the window's coordinates; `moved`: report the
    // motion to the core.
    void PointerAt(const OutputSurfaces& s, wl_surface* on, double sx, double sy, uint32_t shift, bool moved);
    void Button(MouseButton button, uint32_t shift, uint32_t time);
    void Key(bool down, uint16_t vk, uint32_t shift);

private:
    friend class PictureSurface;

    void Closed(OutputSurfaces& s) override;
    // Every covered output dark (switched off, or its last frame unshown
    // for longer than a frame): nothing is painted or shown until one shows.
    bool Dark() const;
    // Tells the core when the window becomes dark or seen again, whether
    // power, the outputs themselves or the frame callbacks changed.
    void SeenFollowsOutputs();
    void Paint(const Rect& clip);
    void SurfacesFollowOutputs();
    OutputSurfaces& AddSurfaces(WlOutput& o);
    void DropSurfaces(OutputSurfaces& s);
    // Hands the window's changes to every surface's buffers.
    void TakeChanges();

    WlConnection& conn_;
    WindowHost& host_;
    WindowEvents& events_;
    int x_ = 0, y_ = 0;  // the window's top-left corner in the monitors' coordinates
    int w_ = 0, h_ = 0;
    bool visible_ = false;
    bool dark_ = false;  // every output was dark at the last look
    bool darkByPower_ = false;  // and one at least switched off
    DirtyRegion dirty_;
    // What the core painted: 1 bit a pixel, w_ x h_, and the rows that
    // changed since the surfaces last took them.
    Bitmap1 picture_;
    RowChanges changed_;
    std::vector<Rect> pictures_;  // where the picture lies
    SurfaceShare share_;
    std::vector<std::unique_ptr<OutputSurfaces>> surfaces_;
    int lastX_ = 0, lastY_ = 0;  // where the pointer was last, in the window
};

}  // namespace quellora::wayland
