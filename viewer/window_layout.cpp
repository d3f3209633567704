#include "viewer/window_layout.h"

#include <algorithm>

namespace kubivo {

namespace {

int side(int value) { return std::clamp(value, 1, kMaxWindowSide); }

}  // namespace

WindowLayout layoutWindows(int width, int height, int textHeight) {
    WindowLayout l;
    l.main = {0, 0, side(width), side(height)};
    int text = std::clamp(textHeight, 0, kMaxWindowSide);
    l.gl = {0, 0, l.main.width, side(l.main.height - text)};
    l.hasText = text > 0;
    if (l.hasText) l.text = {0, l.main.height - text, l.main.width, text};
    return l;
}

}  // namespace kubivo
