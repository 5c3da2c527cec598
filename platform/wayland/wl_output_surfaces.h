// One output's surfaces of the saver's window: the output's own surface (a
// layer-shell overlay, or a full-screen xdg_toplevel where the compositor
// offers no layer shell), the subsurfaces on it, their buffers and what they
// show of the window's 1-bit picture. The picture comes from buffers of its
// own size on a subsurface wherever its place is whole in device pixels,
// the black a black pixel stretched: on the output's surface, whole under
// the picture where the compositor culls or that costs it less (see
// WlConnection::BlackUnder), else as bands around it, the first the output's
// surface's own and the others subsurfaces (else one buffer of the output's
// size shows both). A buffer takes only the rows that changed, expanded
// straight into its wl_shm pixels, and is written only once the compositor
// has released it; a surface gets its next frame only once the compositor
// has shown the last one.
//
// The listeners only record (a configure, a frame shown, a buffer
// released); the window's pass calls Pass, which acks, plans and presents
// what is due. Every proxy carries its owner: the seat finds the surfaces
// the pointer is over by their user data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "moire/bitmap1.h"
#include "platform/platform.h"
#include "platform/posix/surface_plan.h"
#include "platform/wayland/rows.h"
#include "platform/wayland/shm_pool.h"
#include "platform/wayland/wl_connection.h"

struct zwlr_layer_surface_v1;
struct xdg_surface;
struct xdg_toplevel;
struct wp_viewport;
struct wp_fractional_scale_v1;
struct wp_presentation_feedback;

namespace quellora::wayland {

class OutputSurfaces;

// A surface that shows part of the window from buffers of its own: an
// output's surface, or a subsurface on it (a tile of the picture, or a band
// of the black around it).
struct Canvas {
    explicit Canvas(wl_shm* shm) : pool(shm) {}
    wl_surface* surface = nullptr;
    wp_viewport* viewport = nullptr;
    wl_subsurface* role = nullptr;  // a subsurface's, at (x, y) of the output's surface
    int x = 0, y = 0;
    BufferPool pool;
    // What it shows: its logical size (the viewport's destination), its
    // buffers' size (at bufferScale without a viewport) and where the
    // window lies in them; one black pixel instead where `black`.
    int logicalWidth = 0, logicalHeight = 0;
    int bufferWidth = 0, bufferHeight = 0, bufferScale = 1;
    bool black = false;
    std::vector<posix::Piece> pieces;
    RowChanges damage;         // what changed since the last commit, in buffer pixels
    bool damageAll = true;
    bool sizePending = true;   // its size goes with the next buffer
    wl_callback* frame = nullptr;  // the last commit, not shown yet
    uint32_t frameAsked = 0;       // when it was committed

    bool Changed() const { return damageAll || !damage.Empty(); }
};

// What the surfaces tell the window.
class SurfaceEvents {
public:
    // The compositor closed the output's surface.
    virtual void Closed(OutputSurfaces& s) = 0;

protected:
    ~SurfaceEvents() = default;
};

// What every output's surfaces of one window share: the connection, the
// window's picture, the buffers of one colour, the presentation questions
// asked for the measuring scripts, and the counts that outlive a surface.
struct SurfaceShare {
    SurfaceShare(WlConnection& c, const Bitmap1& p, SurfaceEvents& e) : conn(c), picture(p), events(e) {}
    ~SurfaceShare();
    SurfaceShare(const SurfaceShare&) = delete;
    SurfaceShare& operator=(const SurfaceShare&) = delete;

    // The middle of a black square twice the most a band stretches, and one
    // transparent pixel; each made once, nullptr without memory for it.
    ShmBuffer* BlackPixel();
    ShmBuffer* ClearPixel();
    // A presentation question answered.
    void Answered(struct wp_presentation_feedback* f);

    WlConnection& conn;
    const Bitmap1& picture;
    SurfaceEvents& events;
    std::unique_ptr<ShmBuffer> blackPixel, clearPixel;
    // When frames were presented, asked for the measuring scripts.
    static constexpr size_t kMostFeedbacks = 64;
    std::vector<struct wp_presentation_feedback*> feedbacks;
    uint32_t lastFrame = 0;     // when a frame was last committed
    bool trimDue = false;       // the wake after it is still to come
    bool saidAstray = false;    // the line that a toplevel stays astray was written
    // How often the toplevel on an output was made anew since the outputs
    // last changed.
    std::map<const WlOutput*, int> remakes;
};

class OutputSurfaces {
public:
    // A surface whose last frame the compositor has not shown after this
    // long is unseen (an output switched off sends no frame callbacks).
    static constexpr uint32_t kUnseenAfterMs = 40;
    // The most pixels of the black buffer a band stretches, either way.
    static constexpr int kBlackMost = 256;

    // Makes the output's surface and its role, and commits it without a
    // buffer: the compositor answers with a configure.
    OutputSurfaces(SurfaceShare& share, WlOutput& output);
    ~OutputSurfaces();
    OutputSurfaces(const OutputSurfaces&) = delete;
    OutputSurfaces& operator=(const OutputSurfaces&) = delete;

    WlOutput& Output() const { return output_; }
    // A toplevel that stayed astray: the window makes it anew in its next pass.
    bool ToRemake() const { return stage_ == Stage::Remaking; }
    bool Toplevel() const { return toplevel_ != nullptr; }
    // Its output's monitor in the window, in device pixels.
    void Place(const Rect& rect) {
        rect_ = rect;
        replan_ = true;
    }
    const Rect& Placed() const { return rect_; }
    // The outputs, the window or the picture's place changed: planned again
    // in the next pass; `askBack`: a toplevel asks again to be full screen
    // on its own output.
    void Replan(bool askBack) {
        replan_ = true;
        askBack_ = askBack_ || (askBack && toplevel_);
    }
    // As the plan sees it: its output's monitor in the window and the
    // output's logical place, size and scale.
    posix::PlanOutput PlanOutput() const;

    // The pass: acks the compositor's last configure, holds a toplevel on
    // its output, plans and presents what is due and frees what is unused.
    // `context`: the window's part of the plan's input.
    void Pass(const posix::PlanInput& context, uint32_t now);
    // Whether its output is on; on again, the frame of the moment goes at once.
    void PowerChanged(bool on);
    // Unseen while a frame callback stays outstanding for longer than a
    // frame, seen again once it comes; true when that changed.
    bool FollowFrames(uint32_t now);
    bool Unseen() const { return unseen_; }
    // What the window's picture changed, in every canvas's buffers.
    void TakeChanges(const RowChanges& changed);
    // Every buffer written whole again.
    void AllStale();
    // Where a point on one of its surfaces (`on`, the output's surface or a
    // subsurface, in its logical pixels) lies in the window.
    void PointToWindow(wl_surface* on, double sx, double sy, int& x, int& y) const;
    // The pointer came over it.
    void PointerCame() { pointerCame_ = true; }

private:
    // Where the output's surface is in its life.
    enum class Stage {
        Configuring,  // its role made; the compositor's first configure is to come
        Placeholder,  // mapped with a transparent pixel until it is full screen (a toplevel)
        Settling,     // in its place; frames once the compositor has answered what came before
        Showing,      // frames
        Remaking,     // a toplevel that stayed astray: made anew in the next pass
    };
    // A toplevel's own part of a configure, which comes before its
    // xdg_surface's.
    struct ToplevelState {
        int width = 0, height = 0;
        bool fullscreen = false;
    };
    struct Configure {
        uint32_t serial = 0;
        int width = 0, height = 0;
        bool fullscreen = false;
    };
    struct Listeners;  // they record, the pass acts

    // Its canvases: the surface's own, then the tiles and the bands.
    std::vector<Canvas*> Canvases();
    std::vector<const Canvas*> Canvases() const;
    void Configured(uint32_t serial, int width, int height);
    // The configure of the pass: acked, applied, and the surface mapped.
    void ApplyConfigure(const posix::PlanInput& context);
    // Maps the surface with a transparent pixel; false when there is no memory for it.
    bool ShowPlaceholder();
    void Settle();
    // A toplevel full screen on an output not its own, or at another size,
    // is asked back; one that stays astray is made anew, a few times (see
    // posix::NextHoldStep).
    void HoldOutput(uint32_t now);
    void AskBack();
    // Works out what it shows; a change makes its buffers stale whole.
    // `in`: the window's part of the plan's input.
    void Plan(posix::PlanInput in);
    void Shape(Canvas& c, int logicalWidth, int logicalHeight, int bufferWidth, int bufferHeight, int bufferScale,
               bool black, std::vector<posix::Piece> pieces);
    void ShapeBlack(Canvas& c, const Rect& r);
    // `canvases` made or dropped to `n`, each a desynchronized subsurface of
    // the output's surface that takes the pointer for it.
    void FitSubsurfaces(std::vector<std::unique_ptr<Canvas>>& canvases, size_t n);
    // The transparent pixel a full-screen toplevel carries (see Plan).
    void Mark(bool marked);
    void Unmake(Canvas& c);

    // Presenting: every canvas with something to show, each in steps.
    void Present(uint32_t now);
    void PresentCanvas(Canvas& c, uint32_t now);
    // The buffer it shows next: the black square, or a buffer the
    // compositor has released with the rows it lacks written; nullptr while
    // the compositor holds them all.
    ShmBuffer* NextBuffer(Canvas& c, uint32_t now);
    // Writes the rows of `b` that are stale.
    void WriteRows(const Canvas& c, ShmBuffer& b) const;
    // The size that goes with a buffer of a new size.
    void Size(Canvas& c);
    // The buffer attached, and what changed in it damaged.
    static void AttachAndDamage(Canvas& c, const ShmBuffer& b);
    // The next frame waits until the compositor has shown this one.
    void AskFrame(Canvas& c, ShmBuffer& b, uint32_t now);

    SurfaceShare& share_;
    WlConnection& conn_;
    WlOutput& output_;
    Stage stage_ = Stage::Configuring;
    zwlr_layer_surface_v1* layer_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    wp_fractional_scale_v1* fractional_ = nullptr;
    int preferredScale_ = 0;  // wp_fractional_scale_v1's, in 120ths; 0: none said
    // The compositor's last configure, recorded by its listener and acked,
    // applied and answered by the next pass.
    std::optional<Configure> configure_;
    ToplevelState toplevelState_;
    bool outputOn_ = true;    // its output was on at the last look
    bool unseen_ = false;     // a frame callback outstanding for longer than a frame
    int configWidth_ = 0, configHeight_ = 0;  // the configure applied, logical; 0: ours to choose
    bool replan_ = true;      // its output, the window or the picture's place changed
    bool mustCommit_ = false;  // an acked configure or a new subsurface place, not yet committed
    bool placed_ = false;      // subsurfaces made or moved: their places go before their buffers
    wl_callback* settling_ = nullptr;
    Rect rect_;               // its output's monitor in the window, in device pixels
    posix::SurfacePlan plan_;
    Canvas base_;  // the surface itself
    // The plan's tiles of the picture and its bands of black but the first
    // (the surface's own), each a subsurface.
    std::vector<std::unique_ptr<Canvas>> tiles_, bands_;
    // A toplevel carries a subsurface of one transparent pixel (see Plan).
    wl_surface* marker_ = nullptr;
    wl_subsurface* markerRole_ = nullptr;
    // Holding a toplevel's own output: the outputs its surface is on (the
    // compositor's enter and leave), since when it is not where it belongs,
    // and how often it was asked back since.
    std::vector<wl_output*> enteredOutputs_;
    std::optional<uint32_t> astraySince_;
    int askedBack_ = 0;
    bool askBack_ = false;  // the monitors changed: full screen on its own output again
    // Frames shown, and whether the pointer came over it (see AskFrame).
    int framesShown_ = 0;
    bool pointerCame_ = false;
    std::unique_ptr<ShmBuffer> placeholder_;  // without a viewport: transparent, of the surface's size
};

}  // namespace quellora::wayland
