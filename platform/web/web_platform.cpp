// The web page's platform.
#include "platform/web/web_platform.h"

#include <algorithm>
#include <cmath>

#include "platform/web/rgba.h"

namespace quellora::web {

namespace {

constexpr uint32_t kBlackPixel = 0xFF000000u;

// A page keeps no settings: every value reads as missing, so the saver runs
// on its defaults.
class NoKeys : public KeyStore {
public:
    // Creating a key fails and no key exists, so nothing is written or found.
    bool CreateKey(const std::string&) override { return false; }
    bool KeyExists(const std::string&) override { return false; }
    std::optional<KeyValue> ReadValue(const std::string&, const std::string&) override { return std::nullopt; }
};

// Paints straight into the platform's kWidth-wide pixel buffer, with each call cut to the clip.
class PixelSurface : public Surface {
public:
    PixelSurface(uint32_t* pixels, const Rect& clip) : pixels_(pixels), clip_(clip) {}
    void FillBlack(const Rect& r) override {
        const Rect c = Intersect(r, clip_);
        for (int y = c.top; y < c.bottom; ++y)
            std::fill_n(pixels_ + static_cast<size_t>(y) * WebPlatform::kWidth + c.left, c.Width(), kBlackPixel);
    }
    void PutBitmap1(const Bitmap1& pic, int sx, int sy, int w, int h, int dx, int dy) override {
        const Rect c = Intersect({dx, dy, dx + w, dy + h}, clip_);
        if (c.Empty()) return;
        // The clipped part's offset from (dx, dy) moves the source corner by the same amount, so
        // ExpandRows gets a rectangle inside the picture and writes from the clip's top-left
        // pixel, one buffer row apart.
        ExpandRows(pic, sx + (c.left - dx), sy + (c.top - dy), c.Width(), c.Height(),
                   pixels_ + static_cast<size_t>(c.top) * WebPlatform::kWidth + c.left, WebPlatform::kWidth);
    }
    void PutGrey(const GreyPicture& pic, int x0, int y0) override {
        const Rect c = Intersect({x0, y0, x0 + pic.width, y0 + pic.height}, clip_);
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) {
                const uint32_t v = pic.LevelAt(x - x0, y - y0);
                // The grey level goes into red, green and blue alike, with alpha opaque; for
                // example, level 128 gives 0xFF808080.
                pixels_[static_cast<size_t>(y) * WebPlatform::kWidth + x] = kBlackPixel | v | v << 8 | v << 16;
            }
    }

private:
    uint32_t* pixels_;
    Rect clip_;
};

class WebWindow : public Window {
public:
    WebWindow(WebPlatform& p, WindowEvents& events) : p_(p), events_(events) {}
    // Clears the platform's events pointer only if it still names this window's, so Paint stops
    // calling events that are gone.
    ~WebWindow() override { p_.Forget(&events_); }
    WindowHandle Handle() const override { return WebPlatform::kHandle; }
    void Show() override { events_.OnActivate(); }
    // Painted at the end of the page's turn (PaintInvalid).
    void Invalidate(const Rect*) override { p_.MarkInvalid(); }
    void PaintNow(const Rect* r) override { p_.Paint(r); }
    Rect ClientRect() const override { return {0, 0, WebPlatform::kWidth, WebPlatform::kHeight}; }
    // The page hides the pointer over all of itself in full screen.
    void SetCrossCursorRects(const std::vector<Rect>&) override {}
    // The window is the picture, wherever the page shows it.
    void SetPlacement(const Rect&) override {}

private:
    WebPlatform& p_;
    WindowEvents& events_;
};

}  // namespace

// Starts all black, with no window events until CreateWindow.
WebPlatform::WebPlatform()
    : pixels_(static_cast<size_t>(kWidth) * kHeight, kBlackPixel), keys_(std::make_unique<NoKeys>()) {}

WebPlatform::~WebPlatform() = default;

void WebPlatform::SetNow(double ms) {
    // Negative times read as 0 and fractions drop; offset_ is added with uint32_t wraparound, so
    // 1000.7 with offset_ 500 gives tick 1500.
    const double whole = std::floor(std::max(0.0, ms));
    tick_ = static_cast<uint32_t>(static_cast<uint64_t>(whole)) + offset_;
}

// Reports whether a paint happened since the last call and resets the flag, so each paint is
// reported once.
bool WebPlatform::TakePainted() {
    const bool p = painted_;
    painted_ = false;
    return p;
}

std::unique_ptr<Window> WebPlatform::CreateWindow(const WindowParams&, WindowEvents& events) {
    // Only the newest window's events receive paints.
    events_ = &events;
    return std::make_unique<WebWindow>(*this, events);
}

bool WebPlatform::GetWindowRect(WindowHandle window, Rect& out) {
    if (!IsWindow(window)) return false;
    out = {0, 0, kWidth, kHeight};
    return true;
}

void WebPlatform::Paint(const Rect* r) {
    // Before any window, or after it is forgotten, nothing paints and painted_ stays as it was.
    if (!events_) return;
    const Rect all{0, 0, kWidth, kHeight};
    // A null rect paints the whole picture; any other is cut to it, and one wholly outside paints
    // nothing.
    const Rect clip = r ? Intersect(*r, all) : all;
    if (clip.Empty()) return;
    PixelSurface s(pixels_.data(), clip);
    events_->OnPaint(s);
    painted_ = true;
}

void WebPlatform::PaintInvalid() {
    // Clearing the flag before painting lets an invalidation made during OnPaint survive for the
    // next turn.
    if (!invalid_) return;
    invalid_ = false;
    Paint(nullptr);
}

void WebPlatform::Forget(WindowEvents* events) {
    if (events_ == events) events_ = nullptr;
}

}  // namespace quellora::web
