/*
 * Recognises die faces in a screenshot by colour. faceOf takes the first face in kubivo's colour
 * table whose colour is within 30 of the pixel on every channel. dominantFace counts those faces
 * over a cropped rectangle and reports the most common one with its share.
 */
#include "die_faces.h"

#include <array>
#include <cstdlib>

#include "viewer/kubivo_die.h"

namespace kubivotest {

bool near(const Pixel& p, int r, int g, int b, int tolerance) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

int faceOf(const Pixel& p) {
    // First match wins: if two face colours lie within the tolerance of one pixel, the lower face
    // index gets it.
    for (int face = 0; face < kubivo::kFaceCount; ++face) {
        const kubivo::Rgb& c = kubivo::kFaceColours[face];
        if (near(p, c.r, c.g, c.b, 30)) return face;
    }
    return -1;
}

FaceShare dominantFace(const Image& image, int x, int y, int w, int h) {
    const Image part = image.crop(x, y, w, h);
    std::array<int, kubivo::kFaceCount> counts{};
    for (const Pixel& p : part.pixels) {
        const int face = faceOf(p);
        if (face >= 0) ++counts[static_cast<std::size_t>(face)];
    }
    FaceShare best;
    int bestCount = 0;
    for (int face = 0; face < kubivo::kFaceCount; ++face) {
        // Strict comparison, so a tie goes to the lower face index and a count of zero never sets
        // a face.
        if (counts[static_cast<std::size_t>(face)] > bestCount) {
            bestCount = counts[static_cast<std::size_t>(face)];
            best.face = face;
        }
    }
    // The share is out of every cropped pixel, including unrecognised ones; an empty crop keeps
    // share 0 and face -1.
    if (!part.pixels.empty()) best.share = static_cast<double>(bestCount) / static_cast<double>(part.pixels.size());
    return best;
}

}  // namespace kubivotest
