// The platform of the web page: one window, the 1024 x 768 picture, painted
// into a buffer of 32-bit pixels that the page's glue puts on its canvas; a
// millisecond clock the page sets from its own at every turn; no keys in a
// store, no host libraries, no password service. The page's glue delivers
// the input itself (web_host.cpp), so the loop primitives never wait.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace quellora::web {

class WebPlatform : public Platform {
public:
    WebPlatform();
    ~WebPlatform() override;

    // --- the page's side ---------------------------------------------------
    // The clock reads `ms` (the page's clock, in milliseconds) plus the
    // offset, modulo 2^32.
    void SetNow(double ms);
    void SetClockOffset(uint32_t offset) { offset_ = offset; }
    // The pixels of the window, top row first, 1024 per row.
    uint32_t* Pixels() { return pixels_.data(); }
    // Whether anything was drawn since the last call.
    bool TakePainted();
    void ClearQuit() { quit_ = false; }
    WindowEvents* Events() const { return events_; }

    // --- Platform ----------------------------------------------------------
    void HideApplicationWindow() override {}
    void SetApplicationTitle(const std::string&) override {}
    bool ProcessOneMessage() override { return false; }
    void WaitUntil(std::optional<uint32_t>) override {}
    void PostQuit() override { quit_ = true; }
    bool QuitPosted() const override { return quit_; }
    std::unique_ptr<Window> CreateWindow(const WindowParams& params, WindowEvents& events) override;
    bool GetWindowRect(WindowHandle window, Rect& out) override;
    bool IsWindow(WindowHandle window) override { return window == kHandle && events_; }
    bool CanDrawInto(WindowHandle window) override { return IsWindow(window); }
    WindowHandle ForegroundWindow() override { return events_ ? kHandle : 0; }
    void EnableWindow(WindowHandle, bool) override {}
    int ScreenWidth() override { return kWidth; }
    int ScreenHeight() override { return kHeight; }
    Rect VirtualScreen() override { return {0, 0, kWidth, kHeight}; }
    std::vector<Monitor> Monitors() override { return {Monitor{{0, 0, kWidth, kHeight}, true}}; }
    void DialogFrameSize(int& w, int& h) override { w = h = 0; }
    int ShowModal(ModalDialog&) override { return 0; }
    int ShowCursor(bool show) override { return cursorCount_ += show ? 1 : -1; }
    DoubleClickLimits SystemDoubleClickLimits() override { return {}; }
    uint32_t TickCount() override { return tick_; }
    std::optional<PlatformFamily> PlatformId() override { return PlatformFamily::Web; }
    void SetScreenSaverRunning(bool) override {}
    std::string SystemDirectory() override { return {}; }
    std::unique_ptr<Library> LoadLibrary(const std::string&) override { return nullptr; }
    KeyStore& Keys() override { return *keys_; }
    std::unique_ptr<LineFile> OpenFrameLog() override { return nullptr; }

    // The window: the picture's size, whatever the page's.
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    static constexpr WindowHandle kHandle = 1;

    void Paint(const Rect* r);
    void MarkInvalid() { invalid_ = true; }
    // Paints what was marked for painting during the turn.
    void PaintInvalid();
    void Forget(WindowEvents* events);

private:
    uint32_t tick_ = 0;
    uint32_t offset_ = 0;
    bool quit_ = false;
    bool painted_ = false;
    bool invalid_ = false;
    int cursorCount_ = 0;
    WindowEvents* events_ = nullptr;
    std::vector<uint32_t> pixels_;
    std::unique_ptr<KeyStore> keys_;
};

}  // namespace quellora::web
