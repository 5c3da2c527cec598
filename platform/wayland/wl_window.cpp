// The saver's window on Wayland: the 1-bit picture its surfaces show parts
// of, the pass that brings them up to date, and whether any output shows it.
#include "platform/wayland/wl_window.h"

#include <algorithm>

#include "platform/posix/clock.h"

namespace quellora::wayland {

// Drawing into the window's picture, inside the part being painted; every
// row notes the columns that changed.
class PictureSurface : public Surface {
public:
    PictureSurface(WlWindow& w, const Rect& clip) : w_(w), clip_(Intersect(clip, w.ClientRect())) {}

    void FillBlack(const Rect& r) override {
        const Rect c = Intersect(r, clip_);
        for (int y = c.top; y < c.bottom; ++y) {
            const Span s = FillBits(w_.picture_.Row(y), c.left, c.Width(), true);
            w_.changed_.Add(y, s.lo, s.hi);
        }
    }

    void PutBitmap1(const Bitmap1& picture, int sx, int sy, int w, int h, int dx, int dy) override {
        const Rect c = Intersect(Rect{dx, dy, dx + w, dy + h}, clip_);
        for (int y = c.top; y < c.bottom; ++y) {
            const Span s = PutBits(w_.picture_.Row(y), c.left, picture.Row(sy + (y - dy)), picture.WordsPerRow(),
                                   sx + (c.left - dx), c.Width());
            w_.changed_.Add(y, s.lo, s.hi);
        }
    }

    // The preview's grey sample never shows here (the preview stays on
    // X11): a grey is kept as the nearer of black and white.
    void PutGrey(const GreyPicture& picture, int px, int py) override {
        if (picture.Empty()) return;
        const Rect c = Intersect(Rect{px, py, px + picture.width, py + picture.height}, clip_);
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) {
                const bool black = picture.LevelAt(x - px, y - py) < 128;
                if (w_.picture_.Get(x, y) == black) continue;
                w_.picture_.Set(x, y, black);
                w_.changed_.Add(y, x, x + 1);
            }
    }

private:
    WlWindow& w_;
    Rect clip_;
};

WlWindow::WlWindow(WlConnection& conn, WindowHost& host, const WindowParams& params, WindowEvents& events)
    : conn_(conn), host_(host), events_(events), x_(params.x), y_(params.y), share_(conn, picture_, *this) {
    w_ = std::max(1, params.width);
    h_ = std::max(1, params.height);
    picture_.Resize(w_, h_);
    picture_.Fill(true);
    changed_.Resize(h_);
    if (params.shownAtCreation) Show();
}

WlWindow::~WlWindow() {
    while (!surfaces_.empty()) DropSurfaces(*surfaces_.back());
    host_.WindowGone(*this);
    wl_display_flush(conn_.Display());
}

void WlWindow::Show() {
    if (!visible_) {
        visible_ = true;
        conn_.LeaveOverview();
        SurfacesFollowOutputs();
    }
    dirty_.Mark(nullptr, ClientRect());
    events_.OnActivate();
}

// --- surfaces ----------------------------------------------------------------------

void WlWindow::SurfacesFollowOutputs() {
    if (!visible_) return;
    const std::vector<WlOutput*> outputs = conn_.CoveredOutputs();
    const std::vector<Monitor> monitors = conn_.Monitors();
    for (size_t i = 0; i < outputs.size() && i < monitors.size(); ++i) {
        auto it = std::find_if(surfaces_.begin(), surfaces_.end(),
                               [&](const std::unique_ptr<OutputSurfaces>& s) { return &s->Output() == outputs[i]; });
        OutputSurfaces& s = it == surfaces_.end() ? AddSurfaces(*outputs[i]) : **it;
        const Rect r = monitors[i].rect;
        s.Place(Rect{r.left - x_, r.top - y_, r.right - x_, r.bottom - y_});
    }
    // Every surface again: a toplevel over every output shows the others' too;
    // and every toplevel asks again to be full screen on its own output,
    // which a compositor may have moved it off (Mutter, when a monitor came).
    for (auto& s : surfaces_) s->Replan(true);
    share_.remakes.clear();  // a change of outputs: a few tries again
    // Outputs that came or went may leave every covered one off, or one on.
    SeenFollowsOutputs();
}

void WlWindow::MonitorsChanged() {
    // The core places the window and its viewports first (SetPlacement), then
    // the surfaces follow, once.
    if (!visible_) return;
    events_.OnMonitorsChanged();
    SurfacesFollowOutputs();
}

OutputSurfaces& WlWindow::AddSurfaces(WlOutput& o) {
    surfaces_.push_back(std::make_unique<OutputSurfaces>(share_, o));
    return *surfaces_.back();
}

void WlWindow::DropSurfaces(OutputSurfaces& s) {
    host_.SurfacesGoing(s);
    surfaces_.erase(std::remove_if(surfaces_.begin(), surfaces_.end(),
                                   [&s](const std::unique_ptr<OutputSurfaces>& u) { return u.get() == &s; }),
                    surfaces_.end());
}

void WlWindow::OutputGone(WlOutput& o) {
    share_.remakes.erase(&o);
    for (auto& s : surfaces_)
        if (&s->Output() == &o) {
            DropSurfaces(*s);
            return;
        }
}

void WlWindow::Closed(OutputSurfaces& s) {
    if (s.Toplevel()) {
        events_.OnCloseRequest();
        return;
    }
    DropSurfaces(s);
    // Under a lock screen the compositor closing the saver's surface ends it.
    if (conn_.PluginMode() && surfaces_.empty()) events_.OnCloseRequest();
}

void WlWindow::PowerChanged() {
    for (auto& s : surfaces_) s->PowerChanged(conn_.OutputOn(s->Output()));
    SeenFollowsOutputs();
}

void WlWindow::SeenFollowsOutputs() {
    // Nothing is drawn while every output is dark, and the core's pacer
    // sleeps; once one is on, the whole picture of the moment.
    const bool dark = Dark();
    if (dark == dark_) return;
    dark_ = dark;
    // Painted while the outputs were off, the window marked what it did not
    // paint; a window whose outputs were off paints whole again (the
    // compositor may have dropped what it held), one whose frames were
    // merely unshown shows what changed meanwhile.
    if (dark)
        darkByPower_ = std::any_of(surfaces_.begin(), surfaces_.end(), [this](const std::unique_ptr<OutputSurfaces>& s) {
            return !conn_.OutputOn(s->Output());
        });
    else if (darkByPower_)
        dirty_.Mark(nullptr, ClientRect());
    events_.OnSeenChanged(!dark);
}

bool WlWindow::Dark() const {
    if (!visible_ || surfaces_.empty()) return false;
    return std::none_of(surfaces_.begin(), surfaces_.end(), [this](const std::unique_ptr<OutputSurfaces>& s) {
        return conn_.OutputOn(s->Output()) && !s->Unseen();
    });
}

// --- the pass -----------------------------------------------------------------------

std::optional<uint32_t> WlWindow::WakeDue() const {
    if (!share_.trimDue) return std::nullopt;
    return share_.lastFrame + kTrimAfterMs;
}

void WlWindow::Pass() {
    const uint32_t now = posix::TickCount();
    bool seenChanged = false;
    for (auto& s : surfaces_) seenChanged = s->FollowFrames(now) || seenChanged;
    if (seenChanged) SeenFollowsOutputs();
    if (share_.trimDue && TickReached(now, share_.lastFrame + kTrimAfterMs)) share_.trimDue = false;  // this pass trims
    // Toplevels that stayed astray, made anew.
    std::vector<WlOutput*> remake;
    for (auto& s : surfaces_)
        if (s->ToRemake()) remake.push_back(&s->Output());
    for (WlOutput* o : remake) {
        const auto it = std::find_if(surfaces_.begin(), surfaces_.end(),
                                     [o](const std::unique_ptr<OutputSurfaces>& s) { return &s->Output() == o; });
        const Rect rect = (*it)->Placed();
        DropSurfaces(**it);
        AddSurfaces(*o).Place(rect);
    }
    // The window's part of every surface's plan.
    posix::PlanInput context;
    for (const auto& s : surfaces_) context.all.push_back(s->PlanOutput());
    context.client = ClientRect();
    context.pictures = pictures_;
    for (auto& s : surfaces_) s->Pass(context, now);
}

void WlWindow::TakeChanges() {
    if (changed_.Empty()) return;
    for (auto& s : surfaces_) s->TakeChanges(changed_);
    changed_.Clear();
}

// --- the core's side ------------------------------------------------------------------

void WlWindow::SetPlacement(const Rect& r) {
    x_ = r.left;
    y_ = r.top;
    w_ = std::max(1, r.Width());
    h_ = std::max(1, r.Height());
    // A new picture, black, painted whole; every buffer is written whole
    // again, since what it holds was never compared with this picture.
    picture_.Resize(w_, h_);
    picture_.Fill(true);
    changed_.Resize(h_);
    dirty_.Mark(nullptr, ClientRect());
    for (auto& s : surfaces_) s->AllStale();
}

void WlWindow::SetCrossCursorRects(const std::vector<Rect>& rects) {
    if (rects == pictures_) return;
    pictures_ = rects;
    for (auto& s : surfaces_) s->Replan(false);
}

void WlWindow::Invalidate(const Rect* r) { dirty_.Mark(r, ClientRect()); }

void WlWindow::PaintNow(const Rect* r) {
    if (!visible_ || Dark()) {
        dirty_.Mark(r, ClientRect());
        return;
    }
    Paint(dirty_.PaintNow(r, ClientRect()));
}

bool WlWindow::PaintIfDirty() {
    if (!Dirty()) return false;
    Paint(dirty_.Take());
    return true;
}

void WlWindow::Paint(const Rect& clip) {
    if (clip.Empty()) return;
    PictureSurface surface(*this, clip);
    events_.OnPaint(surface);
    TakeChanges();
}

// --- input ---------------------------------------------------------------------------

void WlWindow::PointerAt(const OutputSurfaces& s, wl_surface* on, double sx, double sy, uint32_t shift, bool moved) {
    s.PointToWindow(on, sx, sy, lastX_, lastY_);
    if (moved) events_.OnMouseMove(lastX_, lastY_, shift);
}

void WlWindow::Button(MouseButton button, uint32_t shift, uint32_t time) {
    events_.OnMouseDown(button, lastX_, lastY_, shift, time);
}

void WlWindow::Key(bool down, uint16_t vk, uint32_t shift) {
    if (down)
        events_.OnKeyDown(vk, shift);
    else
        events_.OnKeyUp(vk, shift);
}

}  // namespace quellora::wayland
