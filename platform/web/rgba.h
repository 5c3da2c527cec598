// A 1-bit picture as the 32-bit pixels a canvas takes (red, green, blue,
// alpha bytes in memory order): white and black, opaque.
#pragma once

#include <cstddef>
#include <cstdint>

#include "moire/bitmap1.h"

namespace quellora::web {

// Writes the w x h rectangle at (sx, sy) of `picture` to `out`, one row every
// `stride` pixels. The rectangle lies inside the picture.
void ExpandRows(const Bitmap1& picture, int sx, int sy, int w, int h, uint32_t* out, size_t stride);

}  // namespace quellora::web
