// 1-bit rows to 32-bit pixels, a byte (eight pixels) at a time from a table.
#include "platform/web/rgba.h"

#include <array>
#include <cstring>

namespace quellora::web {

namespace {

// Little-endian words whose bytes are R, G, B, A.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

struct EightPixels {
    uint32_t px[8];
};

// Entry b holds the eight pixels of byte b, its high bit first: a set bit is black, a clear one
// white.
constexpr std::array<EightPixels, 256> MakeTable() {
    std::array<EightPixels, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) t[b].px[i] = ((b >> (7 - i)) & 1) ? kBlack : kWhite;
    return t;
}

constexpr std::array<EightPixels, 256> kTable = MakeTable();

}  // namespace

void ExpandRows(const Bitmap1& pic, int sx, int sy, int w, int h, uint32_t* out, size_t stride) {
    if (w <= 0 || h <= 0) return;
    // The source starts at word sx/64, bit sx%64; for example, sx = 70 gives word 1 and shift 6.
    const int k0 = sx >> 6, shift = sx & 63;
    const int srcWords = pic.WordsPerRow();
    const int whole = w / 64, rest = w % 64;
    for (int y = 0; y < h; ++y) {
        const uint64_t* row = pic.Row(sy + y);
        uint32_t* dst = out + static_cast<size_t>(y) * stride;
        auto word = [&](int j) {
            const int k = k0 + j;
            uint64_t v = row[k];
            // Joins this word's low bits with the next word's high bits so that pixel sx lands in
            // bit 63; past the row's last word, zeros fill in.
            if (shift) v = (v << shift) | (k + 1 < srcWords ? row[k + 1] >> (64 - shift) : 0);
            return v;
        };
        // Each whole 64-pixel word goes out as eight table copies, its top byte first.
        for (int j = 0; j < whole; ++j) {
            const uint64_t v = word(j);
            for (int b = 0; b < 8; ++b)
                std::memcpy(dst + j * 64 + b * 8, kTable[(v >> (56 - 8 * b)) & 0xFF].px, sizeof(EightPixels));
        }
        if (rest) {
            const uint64_t v = word(whole);
            // The last w%64 pixels, one bit each, taken from the top of the word.
            for (int i = 0; i < rest; ++i) dst[whole * 64 + i] = ((v >> (63 - i)) & 1) ? kBlack : kWhite;
        }
    }
}

}  // namespace quellora::web
