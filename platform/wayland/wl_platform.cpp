// The Wayland platform: the connection, the window and the seat made and
// told what the others say, the message loop primitives and the cursor.
#include "platform/wayland/wl_platform.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "platform/posix/clock.h"

namespace quellora::wayland {

WlPlatform::WlPlatform(wl_display* display) : conn_(display, *this) { conn_.Start(); }

WlPlatform::~WlPlatform() { seat_.reset(); }

// --- what the connection, the window and the seat tell --------------------------

void WlPlatform::OutputDescribed() {
    if (window_) window_->MonitorsChanged();
}

void WlPlatform::OutputGoing(WlOutput& o) {
    if (window_) window_->OutputGone(o);
}

void WlPlatform::OutputGone() {
    if (window_) window_->MonitorsChanged();
}

void WlPlatform::PowerChanged() {
    if (window_) window_->PowerChanged();
}

void WlPlatform::SeatOffered(wl_seat* seat) {
    SeatEvents& events = *this;
    seat_ = std::make_unique<WlSeat>(seat, events);
}

void WlPlatform::SeatGone() { seat_.reset(); }

void WlPlatform::SurfacesGoing(const OutputSurfaces& s) {
    if (seat_) seat_->Forget(s);
}

void WlPlatform::WindowGone(WlWindow& w) {
    if (window_ == &w) window_ = nullptr;
}

void WlPlatform::PointerAt(const OutputSurfaces& s, wl_surface* on, double x, double y, uint32_t shift, bool moved) {
    if (window_) window_->PointerAt(s, on, x, y, shift, moved);
}

void WlPlatform::Button(MouseButton button, uint32_t shift, uint32_t time) {
    if (window_) window_->Button(button, shift, time);
}

void WlPlatform::Key(bool down, uint16_t vk, uint32_t shift) {
    if (window_) window_->Key(down, vk, shift);
}

void WlPlatform::CursorChanged() {
    if (seat_) seat_->ApplyCursor();
}

// --- the core's side ------------------------------------------------------------------

int WlPlatform::ScreenWidth() {
    for (const Monitor& m : Monitors())
        if (m.primary) return m.rect.Width();
    return 0;
}

int WlPlatform::ScreenHeight() {
    for (const Monitor& m : Monitors())
        if (m.primary) return m.rect.Height();
    return 0;
}

Rect WlPlatform::VirtualScreen() {
    Rect all;
    for (const Monitor& m : Monitors()) all = Union(all, m.rect);
    return all;
}

std::unique_ptr<quellora::Window> WlPlatform::CreateWindow(const WindowParams& params, WindowEvents& events) {
    if (window_ || params.parent || params.drawIntoParent) return nullptr;
    WindowHost& host = *this;
    auto w = std::make_unique<WlWindow>(conn_, host, params, events);
    window_ = w.get();
    return w;
}

bool WlPlatform::IsWindow(WindowHandle window) { return window_ && window == window_->Handle(); }

bool WlPlatform::GetWindowRect(WindowHandle window, Rect& out) {
    if (!IsWindow(window)) return false;
    out = window_->Placement();
    return true;
}

// --- the loop -----------------------------------------------------------------------

void WlPlatform::Poll(const timespec* wait) {
    // What is due goes out first: the window's frames, then every request.
    for (;;) {
        if (window_) window_->Pass();
        if (wl_display_prepare_read(conn_.Display()) == 0) break;
        if (wl_display_dispatch_pending(conn_.Display()) < 0) conn_.Lost();
    }
    bool unsent = false;
    if (wl_display_flush(conn_.Display()) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(conn_.Display());
            conn_.Lost();
        }
        unsent = true;  // the socket is full: the rest goes once it can take it
    }
    pollfd fds[2] = {{wl_display_get_fd(conn_.Display()), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0},
                     {-1, 0, 0}};
    timespec until{};
    const timespec* timeout = wait;
    const SessionBus* bus = conn_.Bus();
    if (bus) {
        fds[1] = {bus->Fd(), bus->Events(), 0};
        if (const int ms = bus->TimeoutMs(); ms >= 0) {
            until = timespec{ms / 1000, (ms % 1000) * 1000000L};
            if (!wait || until.tv_sec < wait->tv_sec || (until.tv_sec == wait->tv_sec && until.tv_nsec < wait->tv_nsec))
                timeout = &until;
        }
    }
    const int ready = ppoll(fds, bus ? 2 : 1, timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
        wl_display_cancel_read(conn_.Display());
        conn_.Lost();
    }
    if (ready > 0 && (fds[0].revents & POLLOUT) && wl_display_flush(conn_.Display()) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(conn_.Display());
        conn_.Lost();
    }
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)) && !(fds[0].revents & POLLIN)) {
        wl_display_cancel_read(conn_.Display());
        conn_.Lost();
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        if (wl_display_read_events(conn_.Display()) < 0) conn_.Lost();
    } else {
        wl_display_cancel_read(conn_.Display());
    }
    conn_.ProcessBus();
}

bool WlPlatform::ProcessOneMessage() {
    int n = wl_display_dispatch_pending(conn_.Display());
    if (n < 0) conn_.Lost();
    if (n > 0) return true;
    const timespec now{0, 0};
    Poll(&now);
    n = wl_display_dispatch_pending(conn_.Display());
    if (n < 0) conn_.Lost();
    if (n > 0) return true;
    // Like WM_PAINT: the marked parts are painted once the queue is empty.
    return window_ && window_->PaintIfDirty();
}

void WlPlatform::WaitUntil(std::optional<uint32_t> dueTick) {
    const int n = wl_display_dispatch_pending(conn_.Display());
    if (n < 0) conn_.Lost();
    // What was just dispatched may have ended the saver or marked a paint.
    if (n > 0 || quit_ || (window_ && window_->Dirty())) return;
    // The window's own wake, when it comes before the core's (or the core
    // has none): the pass after it does what was due.
    if (const std::optional<uint32_t> own = window_ ? window_->WakeDue() : std::nullopt)
        if (!dueTick || TickReached(*dueTick, *own)) dueTick = own;
    if (!dueTick) {
        Poll(nullptr);
        return;
    }
    const auto wait = posix::TimeUntilTick(*dueTick);
    if (!wait) return;
    Poll(&*wait);
}

}  // namespace quellora::wayland
