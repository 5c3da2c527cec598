// One output's surfaces: their life from the first configure to the frames,
// their plan, and the frames presented in steps.
#include "platform/wayland/wl_output_surfaces.h"

#include <algorithm>
#include <cstdio>

#include "fractional-scale-v1-client-protocol.h"
#include "platform/posix/clock.h"
#include "platform/wayland/layer_shell.h"
#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace quellora::wayland {

using posix::Piece;

namespace {

// A buffer of `n` x `n` pixels of one colour.
std::unique_ptr<ShmBuffer> Pixels(wl_shm* shm, int n, uint32_t format, uint32_t pixel) {
    auto b = MakeShmBuffer(shm, n, n, format);
    if (b) std::fill(b->pixels, b->pixels + n * n, pixel);
    return b;
}

// Shows a buffer on `surface` at the logical size `width` x `height`:
// through its viewport, `source` of the buffer (nullopt: the whole buffer),
// else at the buffer scale `scale`. The placeholder and every canvas size
// themselves this one way.
void ShowAt(wl_surface* surface, wp_viewport* viewport, const std::optional<Rect>& source, int width, int height,
            int scale) {
    if (!viewport) {
        wl_surface_set_buffer_scale(surface, scale);
        return;
    }
    if (source)
        wp_viewport_set_source(viewport, wl_fixed_from_int(source->left), wl_fixed_from_int(source->top),
                               wl_fixed_from_int(source->Width()), wl_fixed_from_int(source->Height()));
    else {
        const wl_fixed_t whole = wl_fixed_from_int(-1);
        wp_viewport_set_source(viewport, whole, whole, whole, whole);
    }
    wp_viewport_set_destination(viewport, std::max(1, width), std::max(1, height));
}

// `child` as a desynchronized subsurface of `parent`: its frames go without
// the output's surface.
wl_subsurface* Subsurface(wl_subcompositor* subcompositor, wl_surface* child, wl_surface* parent) {
    wl_subsurface* role = wl_subcompositor_get_subsurface(subcompositor, child, parent);
    wl_subsurface_set_desync(role);
    return role;
}

}  // namespace

// --- what the surfaces share ------------------------------------------------------

SurfaceShare::~SurfaceShare() {
    for (auto* f : feedbacks) wp_presentation_feedback_destroy(f);
    if (blackPixel) FreeShmBuffer(*blackPixel);
    if (clearPixel) FreeShmBuffer(*clearPixel);
}

ShmBuffer* SurfaceShare::BlackPixel() {
    // A compositor that stretches with a little error at an edge still
    // reads black in the middle of the square, and the square's size and
    // the middle's place are powers of two, exact in any renderer's fractions.
    if (!blackPixel)
        blackPixel = Pixels(conn.Shm(), 2 * OutputSurfaces::kBlackMost, WL_SHM_FORMAT_XRGB8888, kBlackPixel);
    return blackPixel.get();
}

ShmBuffer* SurfaceShare::ClearPixel() {
    if (!clearPixel) clearPixel = Pixels(conn.Shm(), 1, WL_SHM_FORMAT_ARGB8888, 0);
    return clearPixel.get();
}

void SurfaceShare::Answered(struct wp_presentation_feedback* f) {
    feedbacks.erase(std::remove(feedbacks.begin(), feedbacks.end(), f), feedbacks.end());
    wp_presentation_feedback_destroy(f);
}

// --- listeners: they record, the pass acts --------------------------------------

struct OutputSurfaces::Listeners {
    static OutputSurfaces* Of(void* data) { return static_cast<OutputSurfaces*>(data); }

    static constexpr zwlr_layer_surface_v1_listener kLayer = {
        [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t w, uint32_t h) {
            Of(data)->Configured(serial, static_cast<int>(w), static_cast<int>(h));
        },
        [](void* data, zwlr_layer_surface_v1*) { Of(data)->share_.events.Closed(*Of(data)); }};

    static void ToplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array* states) {
        ToplevelState& t = Of(data)->toplevelState_;
        t.width = w;
        t.height = h;
        t.fullscreen = false;
        const auto* state = static_cast<const uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            if (state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN) t.fullscreen = true;
    }

    static constexpr xdg_toplevel_listener kToplevel = {
        ToplevelConfigure, [](void* data, xdg_toplevel*) { Of(data)->share_.events.Closed(*Of(data)); },
        [](void*, xdg_toplevel*, int32_t, int32_t) {}, [](void*, xdg_toplevel*, wl_array*) {}};

    static constexpr xdg_surface_listener kXdgSurface = {[](void* data, xdg_surface*, uint32_t serial) {
        Of(data)->Configured(serial, Of(data)->toplevelState_.width, Of(data)->toplevelState_.height);
    }};

    static void Entered(void* data, wl_output* o, bool entered) {
        std::vector<wl_output*>& on = Of(data)->enteredOutputs_;
        on.erase(std::remove(on.begin(), on.end(), o), on.end());
        if (entered) on.push_back(o);
    }

    static constexpr wl_surface_listener kSurface = {
        [](void* data, wl_surface*, wl_output* o) { Entered(data, o, true); },
        [](void* data, wl_surface*, wl_output* o) { Entered(data, o, false); }};

    static constexpr wp_fractional_scale_v1_listener kFractional = {[](void* data, wp_fractional_scale_v1*,
                                                                       uint32_t scale) {
        if (static_cast<int>(scale) == Of(data)->preferredScale_) return;
        Of(data)->preferredScale_ = static_cast<int>(scale);
        Of(data)->replan_ = true;
    }};

    // The compositor has shown the canvas's last commit: the next may go.
    static constexpr wl_callback_listener kFrame = {[](void* data, wl_callback* cb, uint32_t) {
        static_cast<Canvas*>(data)->frame = nullptr;
        wl_callback_destroy(cb);
    }};

    // The compositor has answered everything sent before the surface was in
    // its place (the pointer's enter among it): frames may show.
    static constexpr wl_callback_listener kSettled = {[](void* data, wl_callback* cb, uint32_t) {
        Of(data)->settling_ = nullptr;
        Of(data)->stage_ = Stage::Showing;
        wl_callback_destroy(cb);
    }};

    // Asked only for the measuring scripts, which read the answers off the wire.
    static constexpr wp_presentation_feedback_listener kFeedback = {
        [](void*, struct wp_presentation_feedback*, wl_output*) {},
        [](void* data, struct wp_presentation_feedback* f, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
           uint32_t) { static_cast<SurfaceShare*>(data)->Answered(f); },
        [](void* data, struct wp_presentation_feedback* f) { static_cast<SurfaceShare*>(data)->Answered(f); }};
};

// --- life ---------------------------------------------------------------------------

OutputSurfaces::OutputSurfaces(SurfaceShare& share, WlOutput& output)
    : share_(share), conn_(share.conn), output_(output), base_(share.conn.Shm()) {
    outputOn_ = conn_.OutputOn(output);
    base_.surface = wl_compositor_create_surface(conn_.Compositor());
    // The seat finds the surface it is over by its user data.
    wl_surface_add_listener(base_.surface, &Listeners::kSurface, this);
    if (conn_.Viewporter()) base_.viewport = wp_viewporter_get_viewport(conn_.Viewporter(), base_.surface);
    if (conn_.Viewporter() && conn_.FractionalScale()) {
        fractional_ = wp_fractional_scale_manager_v1_get_fractional_scale(conn_.FractionalScale(), base_.surface);
        wp_fractional_scale_v1_add_listener(fractional_, &Listeners::kFractional, this);
    }
    if (conn_.LayerShell()) {
        layer_ = zwlr_layer_shell_v1_get_layer_surface(conn_.LayerShell(), base_.surface, output.output,
                                                       ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "quellora");
        zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
        // Under a lock screen the keyboard is the lock screen's: none here.
        zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, conn_.PluginMode() ? 0 : 1);
        zwlr_layer_surface_v1_add_listener(layer_, &Listeners::kLayer, this);
    } else {
        xdgSurface_ = xdg_wm_base_get_xdg_surface(conn_.WmBase(), base_.surface);
        xdg_surface_add_listener(xdgSurface_, &Listeners::kXdgSurface, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        xdg_toplevel_add_listener(toplevel_, &Listeners::kToplevel, this);
        xdg_toplevel_set_title(toplevel_, "Quellora");
        xdg_toplevel_set_app_id(toplevel_, "quellora");
        xdg_toplevel_set_fullscreen(toplevel_, output.output);
    }
    // The first commit, without a buffer: the compositor answers with a configure.
    wl_surface_commit(base_.surface);
}

OutputSurfaces::~OutputSurfaces() {
    FitSubsurfaces(tiles_, 0);
    FitSubsurfaces(bands_, 0);
    Mark(false);
    if (settling_) wl_callback_destroy(settling_);
    if (placeholder_) FreeShmBuffer(*placeholder_);
    if (fractional_) wp_fractional_scale_v1_destroy(fractional_);
    if (layer_) zwlr_layer_surface_v1_destroy(layer_);
    if (toplevel_) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
    Unmake(base_);
}

void OutputSurfaces::Unmake(Canvas& c) {
    if (c.frame) wl_callback_destroy(c.frame);
    if (c.viewport) wp_viewport_destroy(c.viewport);
    if (c.surface) wl_surface_destroy(c.surface);
    c.frame = nullptr;
    c.viewport = nullptr;
    c.surface = nullptr;
}

std::vector<Canvas*> OutputSurfaces::Canvases() {
    std::vector<Canvas*> all{&base_};
    for (auto& c : tiles_) all.push_back(c.get());
    for (auto& c : bands_) all.push_back(c.get());
    return all;
}

std::vector<const Canvas*> OutputSurfaces::Canvases() const {
    std::vector<const Canvas*> all{&base_};
    for (const auto& c : tiles_) all.push_back(c.get());
    for (const auto& c : bands_) all.push_back(c.get());
    return all;
}

posix::PlanOutput OutputSurfaces::PlanOutput() const {
    const posix::OutputDescription& d = output_.desc;
    return posix::PlanOutput{rect_, d.logicalX, d.logicalY, d.logicalWidth, d.logicalHeight, d.scale};
}

void OutputSurfaces::Configured(uint32_t serial, int width, int height) {
    configure_ = Configure{serial, width, height, toplevel_ && toplevelState_.fullscreen};
}

void OutputSurfaces::PowerChanged(bool on) {
    if (on && !outputOn_) {
        // On again: the frame of the moment at once, not after a frame
        // callback that a dark output may never have answered.
        for (Canvas* c : Canvases()) {
            if (c->frame) wl_callback_destroy(c->frame);
            c->frame = nullptr;
            c->damageAll = true;
        }
    }
    outputOn_ = on;
}

bool OutputSurfaces::FollowFrames(uint32_t now) {
    // Waited longer than a frame: unseen until the callback comes.
    bool unseen = false;
    for (const Canvas* c : Canvases())
        if (c->frame && static_cast<int32_t>(now - c->frameAsked) > static_cast<int32_t>(kUnseenAfterMs))
            unseen = true;
    if (unseen == unseen_) return false;
    unseen_ = unseen;
    return true;
}

void OutputSurfaces::AllStale() {
    for (Canvas* c : Canvases()) {
        c->pool.AllStale();
        c->damageAll = true;
    }
    replan_ = true;
}

void OutputSurfaces::PointToWindow(wl_surface* on, double sx, double sy, int& x, int& y) const {
    // A subsurface's points are the output surface's, moved by its place.
    for (const Canvas* c : Canvases())
        if (c->surface == on) sx += c->x, sy += c->y;
    posix::SurfaceToWindow(plan_, sx, sy, x, y);
}

// --- the pass -----------------------------------------------------------------------

void OutputSurfaces::Pass(const posix::PlanInput& context, uint32_t now) {
    if (configure_) ApplyConfigure(context);
    HoldOutput(now);
    if (replan_ && stage_ != Stage::Configuring) Plan(context);
    if (placed_ && stage_ == Stage::Showing) {
        // The subsurfaces' places first, with the output's surface as it
        // was: each subsurface's buffer then shows where it belongs from
        // its first frame, never for a moment at the surface's corner.
        wl_surface_commit(base_.surface);
        placed_ = mustCommit_ = false;
    }
    if (stage_ == Stage::Showing && conn_.OutputOn(output_)) Present(now);
    if (mustCommit_) {
        wl_surface_commit(base_.surface);
        mustCommit_ = false;
    }
    for (Canvas* c : Canvases()) c->pool.Trim(c->bufferWidth, c->bufferHeight, now);
}

void OutputSurfaces::ApplyConfigure(const posix::PlanInput& context) {
    const Configure c = *configure_;
    configure_.reset();
    if (xdgSurface_)
        xdg_surface_ack_configure(xdgSurface_, c.serial);
    else
        zwlr_layer_surface_v1_ack_configure(layer_, c.serial);
    configWidth_ = std::max(0, c.width);
    configHeight_ = std::max(0, c.height);
    replan_ = true;
    mustCommit_ = true;  // the configure is answered by the next commit, with or without a buffer
    switch (stage_) {
        case Stage::Configuring:
            Plan(context);
            if (toplevel_ ? c.fullscreen || (c.width > 0 && c.height > 0) : conn_.PluginMode()) {
                // Full screen from the start, or under a lock screen, where
                // no pointer is ours to hide.
                stage_ = Stage::Showing;
            } else if (!ShowPlaceholder()) {
                stage_ = Stage::Showing;  // no memory for it: frames from the start
            } else if (toplevel_) {
                // Mapped transparent until the compositor makes it full screen.
                stage_ = Stage::Placeholder;
            } else {
                // A layer surface is in its place at once: the frames follow
                // the pointer's enter, which the compositor sends once it is
                // mapped.
                Settle();
            }
            break;
        case Stage::Placeholder:
            // Full screen now: the compositor hears the ack first and sends
            // the pointer's enter (hiding it) before the first frame shows.
            Plan(context);
            ShowPlaceholder();
            Settle();
            break;
        case Stage::Settling:
        case Stage::Showing:
        case Stage::Remaking:
            break;
    }
}

bool OutputSurfaces::ShowPlaceholder() {
    // Transparent, at the full size: the pointer enters it at once.
    ShmBuffer* b = nullptr;
    if (base_.viewport) {
        b = share_.ClearPixel();
    } else {
        if (!placeholder_)
            placeholder_ = MakeShmBuffer(conn_.Shm(), std::max(1, plan_.deviceWidth), std::max(1, plan_.deviceHeight),
                                         WL_SHM_FORMAT_ARGB8888);
        b = placeholder_.get();
    }
    if (!b) return false;
    ShowAt(base_.surface, base_.viewport, std::nullopt, plan_.logicalWidth, plan_.logicalHeight, plan_.bufferScale);
    wl_surface_set_opaque_region(base_.surface, nullptr);  // see-through, whatever it showed before
    wl_surface_attach(base_.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(base_.surface, 0, 0, b->width, b->height);
    wl_surface_commit(base_.surface);
    mustCommit_ = false;
    base_.sizePending = true;  // told again with the first frame
    return true;
}

void OutputSurfaces::Settle() {
    // Settled once the compositor has answered everything sent so far (the
    // commit that mapped the surface): the events it sent meanwhile, the
    // pointer's enter among them, are dispatched before the answer.
    if (settling_) return;
    stage_ = Stage::Settling;
    settling_ = wl_display_sync(conn_.Display());
    wl_callback_add_listener(settling_, &Listeners::kSettled, this);
}

void OutputSurfaces::AskBack() {
    xdg_toplevel_set_fullscreen(toplevel_, output_.output);
    mustCommit_ = true;
}

void OutputSurfaces::HoldOutput(uint32_t now) {
    if (!toplevel_ || stage_ != Stage::Showing) return;
    if (askBack_) {
        askBack_ = false;
        AskBack();
    }
    if (plan_.regions.size() > 1) return;  // one toplevel over every output (cage)
    // Where it belongs: its own output, at that output's size.
    int w = 0, h = 0;
    posix::OutputSurfaceSize(PlanOutput(), w, h);
    const auto& on = enteredOutputs_;
    const bool own = std::find(on.begin(), on.end(), output_.output) != on.end();
    const bool elsewhere = std::any_of(on.begin(), on.end(), [&](wl_output* o) { return o != output_.output; });
    const bool resized = configWidth_ > 0 && configHeight_ > 0 && (configWidth_ != w || configHeight_ != h);
    if (!(elsewhere || resized || (!own && !on.empty()))) {
        astraySince_.reset();
        askedBack_ = 0;
        return;
    }
    if (!astraySince_) astraySince_ = now;
    // Asked back after a second astray, again after another; then made anew
    // (in the next pass), its counts kept with its output.
    int& remade = share_.remakes[&output_];
    switch (posix::NextHoldStep(true, TickReached(now, *astraySince_ + 1000), {askedBack_, remade})) {
        case posix::HoldStep::Stay:
            return;
        case posix::HoldStep::AskBack:
            astraySince_ = now;
            ++askedBack_;
            AskBack();
            return;
        case posix::HoldStep::Remake:
            ++remade;
            stage_ = Stage::Remaking;
            return;
        case posix::HoldStep::GiveUp:
            astraySince_ = now;
            if (!share_.saidAstray) {
                share_.saidAstray = true;
                std::fprintf(stderr,
                             "quellora: the compositor keeps the full-screen window of output %s elsewhere; "
                             "it stays where the compositor put it\n",
                             output_.name.empty() ? "?" : output_.name.c_str());
                std::fflush(stderr);
            }
            return;
    }
}

// --- the plan -----------------------------------------------------------------------

void OutputSurfaces::Shape(Canvas& c, int logicalWidth, int logicalHeight, int bufferWidth, int bufferHeight,
                           int bufferScale, bool black, std::vector<Piece> pieces) {
    c.logicalWidth = logicalWidth, c.logicalHeight = logicalHeight;
    c.bufferWidth = bufferWidth, c.bufferHeight = bufferHeight;
    c.bufferScale = bufferScale;
    c.black = black;
    c.pieces = std::move(pieces);
    c.damage.Resize(bufferHeight);
    c.damageAll = true;
    c.sizePending = true;
    // Everything again: what a buffer holds was laid out another way.
    c.pool.AllStale();
}

void OutputSurfaces::ShapeBlack(Canvas& c, const Rect& r) {
    // A black band stretches as many pixels of the black buffer as make
    // the stretch exact on the device (see posix::ExactStretchSource).
    const int k = plan_.logicalWidth > 0 ? std::max(1, plan_.deviceWidth / plan_.logicalWidth) : 1;
    Shape(c, r.Width(), r.Height(), posix::ExactStretchSource(r.Width() * k, kBlackMost),
          posix::ExactStretchSource(r.Height() * k, kBlackMost), 1, true, {});
}

void OutputSurfaces::Plan(posix::PlanInput in) {
    replan_ = false;
    in.output = PlanOutput();
    in.configWidth = configWidth_, in.configHeight = configHeight_;
    in.toplevel = toplevel_ != nullptr;
    in.viewporter = base_.viewport != nullptr;
    in.subsurfaces = conn_.Subcompositor() != nullptr;
    in.preferredScale = preferredScale_;
    in.blackUnder = conn_.BlackUnder();
    posix::SurfacePlan plan = posix::PlanSurface(in);
    if (plan == plan_) return;
    plan_ = std::move(plan);
    const posix::SurfacePlan& p = plan_;
    // The surface's own: the first band of black, or the buffer that shows it all.
    if (p.blackPixel)
        ShapeBlack(base_, p.bands[0]);
    else
        Shape(base_, p.logicalWidth, p.logicalHeight, p.bufferWidth, p.bufferHeight, p.bufferScale, false, p.pieces);
    // The picture's tiles and the other bands, on subsurfaces of their own
    // beside one another: no pixel under another.
    FitSubsurfaces(tiles_, p.tiles.size());
    for (size_t i = 0; i < p.tiles.size(); ++i) {
        Canvas& c = *tiles_[i];
        const posix::SurfacePlan::Tile& t = p.tiles[i];
        Shape(c, t.at.Width(), t.at.Height(), t.piece.dst.Width(), t.piece.dst.Height(), 1, false, {t.piece});
        c.x = t.at.left, c.y = t.at.top;
    }
    FitSubsurfaces(bands_, p.bands.empty() ? 0 : p.bands.size() - 1);
    for (size_t i = 1; i < p.bands.size(); ++i) {
        Canvas& c = *bands_[i - 1];
        const Rect& r = p.bands[i];
        ShapeBlack(c, r);
        c.x = r.left, c.y = r.top;
    }
    // Their places go with the output's surface's next commit.
    for (Canvas* c : Canvases())
        if (c->role) wl_subsurface_set_position(c->role, c->x, c->y);
    mustCommit_ = true;
    placed_ = tiles_.size() + bands_.size() > 0;
    Mark(toplevel_ && conn_.Subcompositor());
}

void OutputSurfaces::Mark(bool marked) {
    // A full-screen toplevel carries one transparent pixel in a subsurface:
    // a full-screen surface alone is one a compositor may put straight on the
    // output, which sway 1.7 does with a wl_shm buffer on its headless
    // outputs, and then the output stops following the saver's commits for
    // seconds; and moved, it makes Mutter look again for the surface under a
    // pointer that rests (see AskFrame).
    if (marked && !marker_) {
        if (ShmBuffer* clear = share_.ClearPixel()) {
            marker_ = wl_compositor_create_surface(conn_.Compositor());
            markerRole_ = Subsurface(conn_.Subcompositor(), marker_, base_.surface);
            // It takes no input: the pointer passes through it to the output's surface.
            wl_region* none = wl_compositor_create_region(conn_.Compositor());
            wl_surface_set_input_region(marker_, none);
            wl_region_destroy(none);
            wl_surface_attach(marker_, clear->buffer, 0, 0);
            wl_surface_damage_buffer(marker_, 0, 0, 1, 1);
            wl_surface_commit(marker_);
            mustCommit_ = true;
        }
    } else if (!marked && marker_) {
        wl_subsurface_destroy(markerRole_);
        wl_surface_destroy(marker_);
        marker_ = nullptr;
        markerRole_ = nullptr;
        mustCommit_ = true;
    }
}

void OutputSurfaces::FitSubsurfaces(std::vector<std::unique_ptr<Canvas>>& canvases, size_t n) {
    while (canvases.size() > n) {
        Canvas& c = *canvases.back();
        wl_subsurface_destroy(c.role);
        Unmake(c);
        canvases.pop_back();
        mustCommit_ = true;
    }
    while (canvases.size() < n) {
        // The pointer over it is over the output's surface, which the seat
        // finds by its user data.
        auto c = std::make_unique<Canvas>(conn_.Shm());
        c->surface = wl_compositor_create_surface(conn_.Compositor());
        wl_surface_set_user_data(c->surface, this);
        c->viewport = wp_viewporter_get_viewport(conn_.Viewporter(), c->surface);
        c->role = Subsurface(conn_.Subcompositor(), c->surface, base_.surface);
        canvases.push_back(std::move(c));
        mustCommit_ = true;
    }
}

// --- presenting ---------------------------------------------------------------------

void OutputSurfaces::TakeChanges(const RowChanges& changed) {
    for (Canvas* c : Canvases()) {
        if (c->black) continue;
        for (const Piece& p : c->pieces) {
            const int dx = p.dst.left - p.srcX, dy = p.dst.top - p.srcY;
            const int top = std::max(changed.Top(), p.srcY);
            const int bottom = std::min(changed.Bottom(), p.srcY + p.dst.Height());
            const int left = p.srcX, right = p.srcX + p.dst.Width();
            for (int y = top; y < bottom; ++y) {
                const Span& r = changed.Row(y);
                const int lo = std::max(r.lo, left) + dx, hi = std::min(r.hi, right) + dx;
                if (lo >= hi) continue;
                c->damage.Add(y + dy, lo, hi);
                c->pool.Stale(c->bufferWidth, c->bufferHeight, y + dy, lo, hi);
            }
        }
    }
}

void OutputSurfaces::Present(uint32_t now) {
    // The subsurfaces first, so that the commit of the output's surface
    // that places or maps them finds their frames there.
    for (auto& c : tiles_)
        if (c->Changed() && !c->frame) PresentCanvas(*c, now);
    for (auto& c : bands_)
        if (c->Changed()) PresentCanvas(*c, now);
    if (base_.Changed() && !base_.frame) PresentCanvas(base_, now);
}

void OutputSurfaces::PresentCanvas(Canvas& c, uint32_t now) {
    ShmBuffer* b = NextBuffer(c, now);
    if (!b) return;  // the frame waits for a release and goes with a later pass
    if (c.sizePending) Size(c);
    AttachAndDamage(c, *b);
    if (!c.black) AskFrame(c, *b, now);
    wl_surface_commit(c.surface);
    c.damage.Clear();
    c.damageAll = false;
    if (&c == &base_) {
        mustCommit_ = false;
        if (placeholder_) FreeShmBuffer(*placeholder_);  // replaced for good
        placeholder_.reset();
    }
}

ShmBuffer* OutputSurfaces::NextBuffer(Canvas& c, uint32_t now) {
    if (c.black) return share_.BlackPixel();
    ShmBuffer* b = c.pool.Acquire(c.bufferWidth, c.bufferHeight, now);
    if (b) WriteRows(c, *b);
    return b;
}

void OutputSurfaces::Size(Canvas& c) {
    // The size goes with the buffer of that size, never on a surface
    // without one; the black shows the middle of its square.
    c.sizePending = false;
    const int middle = kBlackMost / 2;
    ShowAt(c.surface, c.viewport,
           c.black ? std::optional<Rect>(Rect{middle, middle, middle + c.bufferWidth, middle + c.bufferHeight})
                   : std::nullopt,
           c.logicalWidth, c.logicalHeight, c.bufferScale);
    // Every pixel of it opaque (XRGB, the black as much as the picture):
    // a compositor that culls draws nothing of what lies beneath.
    wl_region* opaque = wl_compositor_create_region(conn_.Compositor());
    wl_region_add(opaque, 0, 0, std::max(1, c.logicalWidth), std::max(1, c.logicalHeight));
    wl_surface_set_opaque_region(c.surface, opaque);
    wl_region_destroy(opaque);
    // A surface reaching past its configure's size keeps the configured window.
    // The window is the surface with its subsurfaces (the bands and tiles
    // beside its own band).
    if (&c == &base_ && xdgSurface_ && configWidth_ > 0 && configHeight_ > 0)
        xdg_surface_set_window_geometry(xdgSurface_, 0, 0, std::min(plan_.logicalWidth, configWidth_),
                                        std::min(plan_.logicalHeight, configHeight_));
}

void OutputSurfaces::AttachAndDamage(Canvas& c, const ShmBuffer& b) {
    wl_surface_attach(c.surface, b.buffer, 0, 0);
    if (c.damageAll || c.black)
        wl_surface_damage_buffer(c.surface, 0, 0, b.width, b.height);
    else
        for (const Rect& r : c.damage.Rects()) wl_surface_damage_buffer(c.surface, r.left, r.top, r.Width(), r.Height());
}

void OutputSurfaces::AskFrame(Canvas& c, ShmBuffer& b, uint32_t now) {
    c.frame = wl_surface_frame(c.surface);
    c.frameAsked = now;
    wl_callback_add_listener(c.frame, &Listeners::kFrame, &c);
    share_.lastFrame = now;
    share_.trimDue = true;
    // A compositor that never answers (headless sway) is asked no more
    // once a few dozen questions wait.
    if (conn_.Presentation() && share_.feedbacks.size() < SurfaceShare::kMostFeedbacks) {
        share_.feedbacks.push_back(wp_presentation_feedback(conn_.Presentation(), c.surface));
        wp_presentation_feedback_add_listener(share_.feedbacks.back(), &Listeners::kFeedback, &share_);
    }
    c.pool.Committed(b, now);
    // Mutter looks for the surface under a pointer that rests only when
    // something moves on its stage, and a new full-screen window on a
    // monitor other than the first moves nothing: the pointer's enter
    // (and with it the hiding of the pointer) would wait until the pointer
    // moves. The transparent pixel moves to and fro every 5 frames of the
    // first 2 s, until the pointer has come over the surface.
    ++framesShown_;
    if (conn_.IsMutter() && markerRole_ && !pointerCame_ && framesShown_ <= 50 && framesShown_ % 5 == 0) {
        wl_subsurface_set_position(markerRole_, (framesShown_ / 5) % 2, 0);
        mustCommit_ = true;
    }
}

void OutputSurfaces::WriteRows(const Canvas& c, ShmBuffer& b) const {
    const Bitmap1& picture = share_.picture;
    const RowChanges& stale = b.stale;
    uint32_t* rows[8];
    for (int y = stale.Top(); y < stale.Bottom();) {
        const Span span{std::max(0, stale.Row(y).lo), std::min(b.width, stale.Row(y).hi)};
        if (span.Empty()) {
            ++y;
            continue;
        }
        // The rows below that show the same (an enlarged picture's rows come
        // n at a time) are written in the same pass, the row expanded once.
        int k = 1;
        while (k < 8 && y + k < stale.Bottom() && stale.Row(y + k).lo == stale.Row(y).lo &&
               stale.Row(y + k).hi == stale.Row(y).hi &&
               std::all_of(c.pieces.begin(), c.pieces.end(), [&](const Piece& p) {
                   const bool in = y >= p.dst.top && y < p.dst.bottom;
                   if (in != (y + k >= p.dst.top && y + k < p.dst.bottom)) return false;
                   const int from = std::max(span.lo, p.dst.left), to = std::min(span.hi, p.dst.right);
                   if (!in || from >= to) return true;
                   const int sy = p.srcY + (y - p.dst.top), sx = p.srcX + (from - p.dst.left);
                   return SameBits(picture.Row(sy), picture.Row(sy + k), sx, sx + (to - from));
               }))
            ++k;
        for (int i = 0; i < k; ++i) rows[i] = b.pixels + static_cast<size_t>(y + i) * b.width;
        int x = span.lo;
        for (const Piece& p : c.pieces) {
            if (y < p.dst.top || y >= p.dst.bottom) continue;
            const int from = std::max(x, p.dst.left), to = std::min(span.hi, p.dst.right);
            if (from >= to) continue;
            FillPixels(rows, k, x, from - x, kBlackPixel);
            const int sy = p.srcY + (y - p.dst.top), sx = p.srcX + (from - p.dst.left);
            ExpandBits(picture.Row(sy), sx, rows, k, from, to - from);
            x = to;
        }
        FillPixels(rows, k, x, span.hi - x, kBlackPixel);
        y += k;
    }
    WrittenPixels();
}

}  // namespace quellora::wayland
