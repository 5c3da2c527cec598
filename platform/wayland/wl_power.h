// Whether the compositor has each output on, as it says itself, watched and
// never polled, through what takes nothing from anyone: org_kde_kwin_dpms
// (KWin) and, for Mutter, which has none, the PowerSaveMode of its display
// configuration on the session bus (wl_bus.h). An output nothing says
// anything of counts as on; the monitors' power itself stays the desktop's
// to switch (wlroots desktops switch it with an exclusive control the saver
// never asks for), and an output switched off there sends no frame
// callbacks, which is how the window learns it is unseen.
#pragma once

#include <wayland-client.h>

#include <cstdint>

struct org_kde_kwin_dpms_manager;
struct org_kde_kwin_dpms;

namespace quellora::wayland {

// Told when an output was switched off or on.
class PowerListener {
public:
    virtual void PowerChanged() = 0;

protected:
    ~PowerListener() = default;
};

// KWin's word on whether one output is on.
class KdeDpms {
public:
    KdeDpms(org_kde_kwin_dpms_manager* manager, wl_output* output, PowerListener& listener);
    ~KdeDpms();
    KdeDpms(const KdeDpms&) = delete;
    KdeDpms& operator=(const KdeDpms&) = delete;

    bool On() const { return on_; }

private:
    static void Supported(void* data, org_kde_kwin_dpms*, uint32_t supported);
    static void Mode(void* data, org_kde_kwin_dpms*, uint32_t mode);
    static void Done(void* data, org_kde_kwin_dpms*);

    PowerListener& listener_;
    org_kde_kwin_dpms* dpms_ = nullptr;
    bool supported_ = false;
    uint32_t mode_ = 0;
    bool on_ = true;
};

}  // namespace quellora::wayland
