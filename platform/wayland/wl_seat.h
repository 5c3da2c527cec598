// The seat: its keyboard and pointer, the keymap that names the keys, the
// buttons held and the surface the pointer is over. It reports keys as
// virtual keys of their unshifted symbols, and motion and presses in the
// window's coordinates, as they are: the core decides what they mean.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>

#include "platform/platform.h"

namespace quellora::wayland {

class OutputSurfaces;

// What the seat tells the one that made it: input over the window's
// surfaces (found by their user data), and whether the pointer is hidden.
class SeatEvents {
public:
    virtual void PointerAt(const OutputSurfaces& s, wl_surface* on, double x, double y, uint32_t shift,
                           bool moved) = 0;
    virtual void Button(MouseButton button, uint32_t shift, uint32_t time) = 0;
    virtual void Key(bool down, uint16_t vk, uint32_t shift) = 0;
    virtual bool CursorHidden() const = 0;

protected:
    ~SeatEvents() = default;
};

class WlSeat {
public:
    WlSeat(wl_seat* seat, SeatEvents& events);
    ~WlSeat();
    WlSeat(const WlSeat&) = delete;
    WlSeat& operator=(const WlSeat&) = delete;

    // Hides the pointer over the saver's surface it is over, while the
    // cursor's display count is below 0.
    void ApplyCursor();
    // An output's surfaces are going: the pointer is over them no more.
    void Forget(const OutputSurfaces& s);

private:
    void Capabilities(uint32_t caps);
    uint32_t Shift() const;
    void Keymap(uint32_t format, int fd, uint32_t size);
    void Key(uint32_t key, uint32_t state);
    void Enter(uint32_t serial, wl_surface* surface, double x, double y);
    void Motion(double x, double y);
    void Button(uint32_t time, uint32_t button, uint32_t state);

    static const wl_seat_listener kSeatListener;
    static const wl_keyboard_listener kKeyboardListener;
    static const wl_pointer_listener kPointerListener;

    wl_seat* seat_;
    SeatEvents& events_;
    wl_keyboard* keyboard_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    xkb_context* xkb_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    uint32_t buttons_ = 0;           // kLeftButton, kRightButton, kMiddleButton held
    OutputSurfaces* focus_ = nullptr;  // the output's surfaces the pointer is over
    wl_surface* focusSurface_ = nullptr;  // and which of them
    const OutputSurfaces* left_ = nullptr;  // the ones it left last, until it enters others
    uint32_t enterSerial_ = 0;
};

}  // namespace quellora::wayland
