/*
 * Clamps the requested sizes into window-system bounds and checks the renderer's buffer bound.
 */
#include "viewer/window_layout.h"

#include <algorithm>
#include <cstdint>

namespace kubivo {

namespace {

int side(int value) { return std::clamp(value, 1, kMaxWindowSide); }

constexpr std::uint64_t kRendererTile = 64;
constexpr std::uint64_t kRendererBytesPerPixel = 4;
constexpr std::uint64_t kRendererBlockLimit = std::uint64_t{1} << 32;

std::uint64_t wholeTiles(int pixels) {
    // Rounds a side up to whole 64-pixel tiles; e.g. 32705 becomes 32768.
    std::uint64_t n = static_cast<std::uint64_t>(std::max(pixels, 1));
    return (n + kRendererTile - 1) / kRendererTile * kRendererTile;
}

}  // namespace

bool windowSystemHolds(int width, int height) { return width <= kMaxWindowSide && height <= kMaxWindowSide; }

bool rendererHolds(const Rect& area) {
    std::uint64_t rowBytes = wholeTiles(area.width) * kRendererBytesPerPixel;
    // Dividing avoids an overflowing product. With width 32705, rowBytes is 131072, the bound is
    // 32767, and a height of 32768 fails.
    return wholeTiles(area.height) <= (kRendererBlockLimit - 1) / rowBytes;
}

WindowLayout layoutWindows(int width, int height, int textHeight) {
    WindowLayout l;
    l.main = {0, 0, side(width), side(height)};
    int text = std::clamp(textHeight, 0, kMaxWindowSide);
    // When the text is as tall as the window, the GL area still gets height 1.
    l.gl = {0, 0, l.main.width, side(l.main.height - text)};
    l.hasText = text > 0;
    if (l.hasText) l.text = {0, l.main.height - text, l.main.width, text};
    return l;
}

}  // namespace kubivo
