// What a compositor's surface on one output shows of the saver's window:
// its size, the black around the picture, and the buffers that carry the
// picture, in whole pixels. Worked out from the output, the compositor's
// configure and where the picture lies, without a compositor, so that a
// table test can run it.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace quellora::posix {

// A part of a buffer that shows the window: `dst` in the buffer's pixels,
// its top-left corner showing the window's (srcX, srcY).
struct Piece {
    Rect dst;
    int srcX = 0, srcY = 0;
    bool operator==(const Piece&) const = default;
};

// An output as a surface plan sees it.
struct PlanOutput {
    Rect monitor;                             // its device pixels, in the window's coordinates
    int logicalX = 0, logicalY = 0;           // its place in the compositor's layout
    int logicalWidth = 0, logicalHeight = 0;  // its size there; 0: unknown
    int scale = 1;                            // its integer scale
};

struct PlanInput {
    PlanOutput output;             // the surface's own
    std::vector<PlanOutput> all;   // every output the window covers, its own among them
    int configWidth = 0, configHeight = 0;  // the last configure's size, logical; 0: ours to choose
    bool toplevel = false;         // a full-screen toplevel (a compositor may make it span every output)
    bool viewporter = false;       // wp_viewporter is there
    bool subsurfaces = false;      // wl_subcompositor is there
    int preferredScale = 0;        // wp_fractional_scale_v1's, in 120ths; 0: none said
    // The black is one band, under the tiles: where the compositor draws
    // nothing under an opaque surface, and takes a window's size from its
    // own surface alone (Mutter and KWin cull by opaque regions; Mutter then
    // places a full-screen toplevel elsewhere, KWin counts a layer surface
    // as that small), and where that costs the compositor less than bands
    // (sway 1.7's software renderer, which composites each surface apart).
    bool blackUnder = false;
    Rect client;                   // the window
    std::vector<Rect> pictures;    // where the picture lies in the window; black elsewhere
};

struct SurfacePlan {
    // The surface's size in its logical pixels (the viewport's destination,
    // the window the compositor configured), and what that size covers in
    // device pixels.
    int logicalWidth = 0, logicalHeight = 0;
    int deviceWidth = 0, deviceHeight = 0;
    // Its own buffer: one black pixel stretched over bands[0], or a buffer
    // of bufferWidth x bufferHeight (at bufferScale without a viewport)
    // showing `pieces`, black around them.
    bool blackPixel = false;
    int bufferWidth = 0, bufferHeight = 0, bufferScale = 1;
    std::vector<Piece> pieces;
    // With the black pixel: the black around the pictures, in logical
    // pixels, never under them; bands[0], at the surface's top-left corner,
    // is the surface's own, each other one a subsurface of one black pixel
    // stretched. Together with the tiles they cover the surface once.
    std::vector<Rect> bands;
    // The pictures, each on a subsurface of its own at `at` (logical pixels
    // of the surface), from a buffer of its device pixels that shows `piece`.
    struct Tile {
        Rect at;
        Piece piece;
        bool operator==(const Tile&) const = default;
    };
    std::vector<Tile> tiles;
    // Where each output lies in the surface (in its device pixels, `where`)
    // and in the window (`monitor`): a toplevel over every output holds them
    // all, any other surface its own.
    struct Region {
        Rect where, monitor;
        bool operator==(const Region&) const = default;
    };
    std::vector<Region> regions;

    bool operator==(const SurfacePlan&) const = default;
};

// The picture goes on a subsurface of its own size wherever its place is
// whole in device pixels (a viewport and subsurfaces offered, an integer
// scale, edges on whole logical pixels), with black bands around it, each
// one black pixel stretched (a toplevel over every output: each output's
// picture so, and bands around them all); elsewhere (a fractional scale, no
// viewport, a picture whose bands leave the surface's corner to it) one
// buffer of the output's size shows it, so that no pixel is composited twice.
SurfacePlan PlanSurface(const PlanInput& in);

// The output's size in its surfaces' logical pixels: its logical size,
// except where the compositor lays its outputs out in device pixels (a
// scaled output whose logical size is its device size, as Mutter without
// fractional scaling does), whose surfaces still count in scaled pixels.
void OutputSurfaceSize(const PlanOutput& o, int& width, int& height);

// How many pixels of a black buffer to stretch over `deviceLength` device
// pixels so that the compositor's stretch is exact in binary fractions (a
// renderer that scales in fixed point, sway 1.7's pixman one, misses the
// first device pixels of a band that does not start at 0 when it is not):
// the length divided by the greatest power of two that leaves at least one
// pixel and at most `most`; where the odd part of the length is above
// `most`, 1 (that stretch then may be a pixel short at either edge).
int ExactStretchSource(int deviceLength, int most);

// What a full-screen toplevel does about its place: a compositor may put it
// on another output or at another size (Mutter, when a monitor came), and
// it is asked back, a second apart, kMostAsksBack times; one that stays
// astray is made anew, kMostRemakes times per change of the outputs; after
// that it stays where the compositor keeps putting it (and says so once).
enum class HoldStep {
    Stay,     // in its place, or astray for less than a second since the last step
    AskBack,  // full screen on its own output again
    Remake,   // dropped and made anew, its counts kept with its output
    GiveUp,   // stays where it is, asked back no more
};
struct HoldCounts {
    int askedBack = 0;  // since this surface went astray
    int remade = 0;     // since the outputs last changed
};
constexpr int kMostAsksBack = 2;
constexpr int kMostRemakes = 2;
// `astray`: not full screen on its own output at its size; `waited`: a
// second has passed since it went astray or was last asked back.
HoldStep NextHoldStep(bool astray, bool waited, const HoldCounts& counts);

// Where a point of the surface (sx, sy, in its logical pixels) lies in the
// window.
void SurfaceToWindow(const SurfacePlan& plan, double sx, double sy, int& x, int& y);

}  // namespace quellora::posix
