/*
 * Turns one wl_seat's keyboard and pointer events into the core's key, pointer and button calls.
 * The seat's capabilities make or release the keyboard and the pointer; the keymap, sent as a file
 * descriptor, is compiled into an xkb state that the modifiers event keeps current and that
 * Shift() reads together with the held mouse buttons. Pointer enter resolves the surface to its
 * OutputSurfaces, kept as `focus_` until leave, Forget or the pointer's loss clears it, and motion
 * and presses reach the core only while it is set. The destructor drops both devices through
 * Capabilities(0) before the xkb objects and the seat.
 */
#include "platform/wayland/wl_seat.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/keysym.h"
#include "platform/wayland/wl_output_surfaces.h"
#include "platform/wayland/wl_release.h"

namespace quellora::wayland {

namespace {

// Every add_listener call here passes `this`, so the user data is always the seat.
WlSeat* S(void* data) { return static_cast<WlSeat*>(data); }

}  // namespace

// The listeners hand each event to the seat's handler of the same name.
const wl_seat_listener WlSeat::kSeatListener = {
    [](void* data, wl_seat*, uint32_t caps) { S(data)->Capabilities(caps); },
    [](void*, wl_seat*, const char*) {}};

const wl_keyboard_listener WlSeat::kKeyboardListener = {
    [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) { S(data)->Keymap(format, fd, size); },
    [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) { S(data)->Key(key, state); },
    [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
        // With no keymap yet there is no state, and the modifiers are dropped; the group goes in
        // as the locked layout, with no depressed or latched layout.
        if (S(data)->state_) xkb_state_update_mask(S(data)->state_, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, int32_t, int32_t) {}};

const wl_pointer_listener WlSeat::kPointerListener = {
    [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        S(data)->Enter(serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, uint32_t, wl_surface*) {
        // Kept so that the next enter can tell the pointer came from another of the window's
        // surfaces.
        S(data)->left_ = S(data)->focus_;
        S(data)->focus_ = nullptr;
    },
    [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
        S(data)->Motion(wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, uint32_t, uint32_t time, uint32_t button, uint32_t state) {
        S(data)->Button(time, button, state);
    },
    [](void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, int32_t) {},
    [](void*, wl_pointer*, uint32_t, int32_t) {}};

WlSeat::WlSeat(wl_seat* seat, SeatEvents& events)
    : seat_(seat), events_(events), xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    // Capabilities arrive with a later dispatch, so the keyboard and the pointer exist only after
    // it.
    wl_seat_add_listener(seat_, &kSeatListener, this);
}

WlSeat::~WlSeat() {
    // Releases the keyboard and the pointer first, while the seat they were got from still exists.
    Capabilities(0);
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
    Release(seat_, WL_SEAT_RELEASE_SINCE_VERSION, wl_seat_release, wl_seat_destroy);
}

void WlSeat::Capabilities(uint32_t caps) {
    const bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD, pointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
    } else if (!keyboard && keyboard_) {
        Release(keyboard_, WL_KEYBOARD_RELEASE_SINCE_VERSION, wl_keyboard_release, wl_keyboard_destroy);
        keyboard_ = nullptr;
    }
    if (pointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &kPointerListener, this);
    } else if (!pointer && pointer_) {
        Release(pointer_, WL_POINTER_RELEASE_SINCE_VERSION, wl_pointer_release, wl_pointer_destroy);
        pointer_ = nullptr;
        // Clearing focus stops motion and presses from reaching the core, and clearing the buttons
        // stops Shift() reporting buttons held on a pointer now gone.
        focus_ = nullptr;
        left_ = nullptr;
        buttons_ = 0;
    }
}

uint32_t WlSeat::Shift() const {
    // Held buttons and modifiers share one mask: the left button held with Ctrl gives kLeftButton
    // | kCtrl. Only a result above zero counts, since an error comes back negative.
    uint32_t s = buttons_;
    if (state_) {
        if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0) s |= kShift;
        if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) s |= kCtrl;
        if (xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0) s |= kAlt;
    }
    return s;
}

void WlSeat::Keymap(uint32_t format, int fd, uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        // The descriptor is handed over with the event, so it is closed on every path.
        close(fd);
        return;
    }
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_string(xkb_, static_cast<const char*>(map), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!keymap) return;
    // The old state goes only once the new keymap has compiled; the fresh state holds no modifiers
    // until the next modifiers event.
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap);
}

void WlSeat::Key(uint32_t key, uint32_t state) {
    if (!keymap_) return;
    // The key's unshifted symbol: Shift+Escape is Escape, Shift+a is A.
    const xkb_keycode_t code = key + 8;
    const xkb_keysym_t* syms = nullptr;
    const xkb_layout_index_t layout = state_ ? xkb_state_key_get_layout(state_, code) : 0;
    // Level 0 ignores every modifier; a key with no symbol there is dropped.
    if (xkb_keymap_key_get_syms_by_level(keymap_, code, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms) < 1)
        return;
    // A keysym with no virtual key (zero) reaches the core neither as press nor as release.
    if (const uint16_t vk = posix::VirtualKeyOfKeysym(syms[0]))
        events_.Key(state == WL_KEYBOARD_KEY_STATE_PRESSED, vk, Shift());
}

void WlSeat::Enter(uint32_t serial, wl_surface* surface, double x, double y) {
    enterSerial_ = serial;
    // The window's surfaces carry their OutputSurfaces; a surface already
    // gone arrives as none.
    focus_ = surface ? static_cast<OutputSurfaces*>(wl_surface_get_user_data(surface)) : nullptr;
    // Hiding needs this enter's serial, so it is applied again at each enter.
    ApplyCursor();
    // Where the pointer is, for the presses to come. Come from another of
    // the window's surfaces (another output's), the pointer moved, and the
    // core hears of it; else it has not, so the core hears of no motion (as
    // on X11, where a window that appears under the pointer gets no motion
    // event).
    const bool moved = left_ != nullptr;
    left_ = nullptr;
    focusSurface_ = surface;
    // A surface that is not the window's, or is already gone, gets no events until the next enter.
    if (!focus_) return;
    focus_->PointerCame();
    events_.PointerAt(*focus_, surface, x, y, Shift(), moved);
}

void WlSeat::Motion(double x, double y) {
    if (focus_) events_.PointerAt(*focus_, focusSurface_, x, y, Shift(), true);
}

void WlSeat::Button(uint32_t time, uint32_t button, uint32_t state) {
    MouseButton which;
    uint32_t bit;
    switch (button) {
        case BTN_LEFT: which = MouseButton::Left, bit = kLeftButton; break;
        case BTN_RIGHT: which = MouseButton::Right, bit = kRightButton; break;
        case BTN_MIDDLE: which = MouseButton::Middle, bit = kMiddleButton; break;
        // Other buttons are neither tracked in the mask nor sent.
        default: return;
    }
    if (state != WL_POINTER_BUTTON_STATE_PRESSED) {
        // Releases only clear the bit; the core hears of presses alone.
        buttons_ &= ~bit;
        return;
    }
    // As on the other hosts, the shift state of a press is the state before it.
    const uint32_t shift = Shift();
    buttons_ |= bit;
    // The bit is set even without focus, so the mask stays true to the hardware.
    if (focus_) events_.Button(which, shift, time);
}

void WlSeat::ApplyCursor() {
    // Only hides: with the cursor not hidden nothing is sent and the compositor's cursor stays.
    if (pointer_ && focus_ && events_.CursorHidden()) wl_pointer_set_cursor(pointer_, enterSerial_, nullptr, 0, 0);
}

void WlSeat::Forget(const OutputSurfaces& s) {
    // Drops pointers to surfaces about to be destroyed, so no later event or enter reads them.
    if (focus_ == &s) focus_ = nullptr;
    if (left_ == &s) left_ = nullptr;
}

}  // namespace quellora::wayland
