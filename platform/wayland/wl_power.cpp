/*
 * Keeps KWin's word on one output's power: the constructor asks the manager for a per-output
 * object and registers three static callbacks, which store the supported flag and the mode as they
 * come and fold them into `on_` only at the closing done event, then tell the listener. Built
 * without the protocol, every member is empty and `on_` keeps its initial true.
 */
#include "platform/wayland/wl_power.h"

#ifdef QUELLORA_KDE_DPMS
#include "dpms-client-protocol.h"
#endif

namespace quellora::wayland {

#ifdef QUELLORA_KDE_DPMS

KdeDpms::KdeDpms(org_kde_kwin_dpms_manager* manager, wl_output* output, PowerListener& listener)
    : listener_(listener), dpms_(org_kde_kwin_dpms_manager_get(manager, output)) {
    static const org_kde_kwin_dpms_listener kListener = {Supported, Mode, Done};
    org_kde_kwin_dpms_add_listener(dpms_, &kListener, this);
}

KdeDpms::~KdeDpms() { org_kde_kwin_dpms_release(dpms_); }

void KdeDpms::Supported(void* data, org_kde_kwin_dpms*, uint32_t supported) {
    static_cast<KdeDpms*>(data)->supported_ = supported != 0;
}

void KdeDpms::Mode(void* data, org_kde_kwin_dpms*, uint32_t mode) { static_cast<KdeDpms*>(data)->mode_ = mode; }

void KdeDpms::Done(void* data, org_kde_kwin_dpms*) {
    auto* self = static_cast<KdeDpms*>(data);
    // An output whose compositor says it cannot report the mode counts as on, the same as one
    // nothing is said of.
    self->on_ = !self->supported_ || self->mode_ == ORG_KDE_KWIN_DPMS_MODE_ON;
    self->listener_.PowerChanged();
}

#else

// Built without KWin's protocol the manager is never bound, and nothing is made.
KdeDpms::KdeDpms(org_kde_kwin_dpms_manager*, wl_output*, PowerListener& listener) : listener_(listener) {}
KdeDpms::~KdeDpms() = default;
void KdeDpms::Supported(void*, org_kde_kwin_dpms*, uint32_t) {}
void KdeDpms::Mode(void*, org_kde_kwin_dpms*, uint32_t) {}
void KdeDpms::Done(void*, org_kde_kwin_dpms*) {}

#endif

}  // namespace quellora::wayland
