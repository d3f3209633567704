#pragma once
// The die's faces as the tests recognise them on the screen: by the base colour kubivo paints each
// face with (viewer/kubivo_die.h).
#include "x_screen.h"

namespace kubivotest {

// Whether each channel of the pixel is within tolerance of (r, g, b).
bool near(const Pixel& p, int r, int g, int b, int tolerance);

// The face whose colour the pixel has (within 30 a channel), or -1.
int faceOf(const Pixel& p);

// The face whose colour most pixels of the rectangle have, and the share of the rectangle's pixels
// (inside the picture) that have it; face -1 when no pixel has a face colour.
struct FaceShare {
    int face = -1;
    double share = 0.0;
};
FaceShare dominantFace(const Image& image, int x, int y, int w, int h);

}  // namespace kubivotest
