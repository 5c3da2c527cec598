// The web page's host: the saver window on the page's platform, driven by
// the page's glue (page/quellora-page.js) through the functions below. The
// page is the saver's window for the whole visit. Its animation frames bring
// the passes, so the sweep keeps to the clock (25 steps a second) at any
// display rate; outside full screen no input reaches the saver, and in full
// screen where the saver would end, the page leaves full screen and the
// sweep goes on, the same window still showing it: the saver window's close
// ends only the full screen, and the page's frames, not the application
// loop, keep driving its sweep.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <string>

#include "moire/motion.h"
#include "platform/application.h"
#include "platform/web/web_platform.h"
#include "saver/form1.h"
#include "saver/viewports.h"
#include "settings/about_dialog.h"

namespace quellora::web {
namespace {

struct Host {
    WebPlatform platform;
    Application app{platform};
    std::unique_ptr<TForm1> form;
    Viewport placed;
    std::string about;
};

Host& TheHost() {
    static Host host;
    return host;
}

uint32_t ShiftState(int buttons, int keys) {
    uint32_t s = 0;
    if (keys & 1) s |= kShift;
    if (keys & 2) s |= kCtrl;
    if (keys & 4) s |= kAlt;
    if (buttons & 1) s |= kLeftButton;
    if (buttons & 2) s |= kRightButton;
    if (buttons & 4) s |= kMiddleButton;
    return s;
}

// What the glue hears back after an input: bit 0, the picture changed;
// bit 1, the saver ended.
int Outcome(Host& h) {
    int out = 0;
    h.platform.PaintInvalid();
    if (h.platform.TakePainted()) out |= 1;
    if (h.platform.QuitPosted()) {
        // The close asked by the input rules ends the full screen, not the
        // window: its next full screen counts the mouse afresh.
        h.platform.ClearQuit();
        out |= 2;
    }
    return out;
}

}  // namespace
}  // namespace quellora::web

using quellora::web::TheHost;

extern "C" {

// Starts the saver at the page's clock `now`. With `step` of 0 or more the
// sweep starts at that step with no title card, and the clock reads as if
// the saver had run from tick 0 to that step.
EMSCRIPTEN_KEEPALIVE int quellora_start(double now, double step) {
    auto& h = TheHost();
    if (h.form) return 0;
    if (!(step <= 2147483646.0)) step = -1;  // past the move counter's range, or no number
    if (step >= 0) {
        const auto steps = static_cast<uint64_t>(step);
        const uint64_t at = steps * quellora::moire::kFrameInterval;
        h.platform.SetClockOffset(static_cast<uint32_t>(at - static_cast<uint64_t>(now)));
    }
    h.platform.SetNow(now);
    h.form = std::make_unique<quellora::TForm1>(h.platform, h.app, 0, /*isMainForm=*/true);
    if (h.form->Closed() || !h.form->GetWindow()) return 0;
    h.form->GetWindow()->Show();
    if (step >= 0) {
        // As the renderer makes step N: N moves from the first frame, drawn
        // once the card's time is over.
        auto& anim = h.form->Anim();
        for (uint64_t i = static_cast<uint64_t>(step); i > 0; --i) anim.AutoMove();
        const uint32_t t = h.platform.TickCount();
        anim.SetStartTick(t - static_cast<uint32_t>(quellora::moire::kTitleDuration));
        anim.SetLastFrameTick(t);
        anim.ReDraw();
    }
    h.form->AnimeFrame();
    return quellora::web::Outcome(h) & 1;
}

// One animation frame of the page: 1 when the picture changed.
EMSCRIPTEN_KEEPALIVE int quellora_frame(double now) {
    auto& h = TheHost();
    if (!h.form) return 0;
    h.platform.SetNow(now);
    h.form->AnimeFrame();
    return quellora::web::Outcome(h) & 1;
}

// The 32-bit pixels of the picture, 1024 x 768.
EMSCRIPTEN_KEEPALIVE uint32_t* quellora_pixels() { return TheHost().platform.Pixels(); }

// Where the picture goes in an area of width x height device pixels, as the
// saver places it on a monitor: returns the scale; left and top follow.
EMSCRIPTEN_KEEPALIVE int quellora_place(int width, int height) {
    auto& h = TheHost();
    h.placed = quellora::CentredViewport(quellora::Rect{0, 0, width, height}, quellora::kAutoScale);
    return h.placed.scale;
}
EMSCRIPTEN_KEEPALIVE int quellora_placed_left() { return TheHost().placed.rect.left; }
EMSCRIPTEN_KEEPALIVE int quellora_placed_top() { return TheHost().placed.rect.top; }

// Full screen begins: the saver's input rules count from nothing.
EMSCRIPTEN_KEEPALIVE void quellora_full_screen() {
    auto& h = TheHost();
    if (h.form) h.form->SetMouseMoveCounter(0);
}

// Input in full screen, in the picture's pixels (outside it beyond 0..1023
// and 0..767); `buttons` and `keys` as the page's events give them (keys:
// 1 Shift, 2 Ctrl, 4 Alt). Each returns the outcome bits (Outcome).
EMSCRIPTEN_KEEPALIVE int quellora_key(int down, int key, int keys, double now) {
    auto& h = TheHost();
    if (!h.form) return 0;
    h.platform.SetNow(now);
    const uint32_t shift = quellora::web::ShiftState(0, keys);
    if (down)
        h.form->OnKeyDown(static_cast<uint16_t>(key), shift);
    else
        h.form->OnKeyUp(static_cast<uint16_t>(key), shift);
    return quellora::web::Outcome(h);
}

EMSCRIPTEN_KEEPALIVE int quellora_mouse_move(int x, int y, int buttons, int keys, double now) {
    auto& h = TheHost();
    if (!h.form) return 0;
    h.platform.SetNow(now);
    h.form->OnMouseMove(x, y, quellora::web::ShiftState(buttons, keys));
    return quellora::web::Outcome(h);
}

// `button`: 0 left, 1 middle, 2 right, as the page's events number them.
EMSCRIPTEN_KEEPALIVE int quellora_mouse_down(int button, int x, int y, int buttons, int keys, double now) {
    auto& h = TheHost();
    if (!h.form) return 0;
    h.platform.SetNow(now);
    const quellora::MouseButton b = button == 2   ? quellora::MouseButton::Right
                                    : button == 1 ? quellora::MouseButton::Middle
                                                  : quellora::MouseButton::Left;
    h.form->OnMouseDown(b, x, y, quellora::web::ShiftState(buttons, keys), h.platform.TickCount());
    return quellora::web::Outcome(h);
}

// The steps taken since the first frame (for the tests and the benchmark).
EMSCRIPTEN_KEEPALIVE double quellora_step() {
    auto& h = TheHost();
    return h.form ? h.form->Anim().GetMotion().moveCounter : -1;
}

// The About texts, one a line.
EMSCRIPTEN_KEEPALIVE const char* quellora_about() {
    auto& h = TheHost();
    h.about = std::string("QUELLORA\n") + quellora::kVersionText + "\n" + quellora::kCopyrightText +
              "\nYou can get the latest version from\n" + quellora::kUrlText;
    return h.about.c_str();
}

}  // extern "C"

extern "C" {

// The work of one frame for the benchmark, with no clock: one step, the frame
// composed, and the picture expanded to 32-bit pixels.
EMSCRIPTEN_KEEPALIVE void quellora_bench_frame() {
    auto& h = TheHost();
    if (!h.form) return;
    h.form->Anim().AutoMove();
    h.form->Anim().ReDraw();
    h.platform.Paint(nullptr);
}

}  // extern "C"
