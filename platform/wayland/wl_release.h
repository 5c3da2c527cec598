// A proxy let go of: released where its version has the request, and the
// compositor forgets its side of the object too; else destroyed.
#pragma once

#include <wayland-client.h>

#include <cstdint>

namespace quellora::wayland {

template <typename T>
void Release(T* proxy, uint32_t releaseSince, void (*release)(T*), void (*destroy)(T*)) {
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) >= releaseSince)
        release(proxy);
    else
        destroy(proxy);
}

}  // namespace quellora::wayland
