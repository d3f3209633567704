#include "viewer/kubivo_die.h"

#include <cmath>
#include <cstdio>

namespace kubivo {

// clang-format off
const float kDieVertices[kFaceCount * 4 * 3] = {
    -0.5f, -0.5f,  0.5f,   0.5f, -0.5f,  0.5f,  -0.5f,  0.5f,  0.5f,   0.5f,  0.5f,  0.5f,  // +z
    -0.5f, -0.5f, -0.5f,  -0.5f,  0.5f, -0.5f,   0.5f, -0.5f, -0.5f,   0.5f,  0.5f, -0.5f,  // -z
    -0.5f, -0.5f,  0.5f,  -0.5f,  0.5f,  0.5f,  -0.5f, -0.5f, -0.5f,  -0.5f,  0.5f, -0.5f,  // -x
     0.5f, -0.5f, -0.5f,   0.5f,  0.5f, -0.5f,   0.5f, -0.5f,  0.5f,   0.5f,  0.5f,  0.5f,  // +x
    -0.5f,  0.5f,  0.5f,   0.5f,  0.5f,  0.5f,  -0.5f,  0.5f, -0.5f,   0.5f,  0.5f, -0.5f,  // +y
    -0.5f, -0.5f,  0.5f,  -0.5f, -0.5f, -0.5f,   0.5f, -0.5f,  0.5f,   0.5f, -0.5f, -0.5f,  // -y
};

const float kDieTexCoords[kFaceCount * 4 * 2] = {
    0, 0,  1, 0,  0, 1,  1, 1,  // +z
    1, 0,  1, 1,  0, 0,  0, 1,  // -z
    1, 0,  1, 1,  0, 0,  0, 1,  // -x
    1, 0,  1, 1,  0, 0,  0, 1,  // +x
    0, 0,  1, 0,  0, 1,  1, 1,  // +y
    1, 0,  1, 1,  0, 0,  0, 1,  // -y
};
// clang-format on

const std::array<Rgb, kFaceCount> kFaceColours = {{
    {230, 130, 40},   // 1: orange
    {60, 160, 70},    // 2: green
    {60, 100, 210},   // 3: blue
    {220, 200, 50},   // 4: yellow
    {170, 70, 190},   // 5: purple
    {50, 190, 200},   // 6: teal
}};
const Rgb kPipColour = {250, 250, 250};

namespace {

constexpr int kBorder = 6;     // darker frame round each face
constexpr int kPipRadius = 12;

struct PipPos {
    int col, row;  // 0..2 on a 3 x 3 grid
};

// The usual die patterns for one to six pips.
const std::vector<PipPos> kPipPatterns[kFaceCount] = {
    {{1, 1}},
    {{0, 0}, {2, 2}},
    {{0, 0}, {1, 1}, {2, 2}},
    {{0, 0}, {2, 0}, {0, 2}, {2, 2}},
    {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}},
    {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {2, 2}},
};

// Centre, in picture pixels, of grid cell c of the upper-left quarter.
int pipCentre(int c) { return kFaceImageSize / 8 * (c + 1); }

void putPixel(std::vector<std::uint8_t>& image, int px, int py, Rgb c) {
    // Picture row py (counted from the top) is stored bottom-up.
    std::size_t at = (static_cast<std::size_t>(kFaceImageSize - 1 - py) * kFaceImageSize + px) * 3;
    image[at] = c.b;
    image[at + 1] = c.g;
    image[at + 2] = c.r;
}

}  // namespace

std::vector<std::uint8_t> makeFaceImage(int face) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(kFaceImageSize) * kFaceImageSize * 3);
    const Rgb base = kFaceColours.at(face);
    const Rgb frame = {static_cast<std::uint8_t>(base.r / 2), static_cast<std::uint8_t>(base.g / 2),
                       static_cast<std::uint8_t>(base.b / 2)};
    for (int py = 0; py < kFaceImageSize; ++py) {
        for (int px = 0; px < kFaceImageSize; ++px) {
            bool edge = px < kBorder || py < kBorder || px >= kFaceImageSize - kBorder || py >= kFaceImageSize - kBorder;
            putPixel(image, px, py, edge ? frame : base);
        }
    }
    for (const PipPos& pip : kPipPatterns[face]) {
        int cx = pipCentre(pip.col), cy = pipCentre(pip.row);
        for (int dy = -kPipRadius; dy <= kPipRadius; ++dy)
            for (int dx = -kPipRadius; dx <= kPipRadius; ++dx)
                if (dx * dx + dy * dy <= kPipRadius * kPipRadius) putPixel(image, cx + dx, cy + dy, kPipColour);
    }
    return image;
}

bool isUsableQuaternion(double w, double x, double y, double z) {
    if (!std::isfinite(w) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    double norm = std::sqrt(w * w + x * x + y * y + z * z);
    return std::isfinite(norm) && norm > 0.0;
}

DieRotation dieRotation(float w, float x, float y, float z) {
    DieRotation r;
    // Unit length before acos so any scale draws its orientation; non-finite or all-zero input draws no turn, not NaN.
    if (!isUsableQuaternion(w, x, y, z)) return r;
    double norm = std::sqrt(double(w) * w + double(x) * x + double(y) * y + double(z) * z);
    double cw = double(w) / norm;
    if (cw > 1.0) cw = 1.0;  // rounding can leave it just outside acos's domain
    if (cw < -1.0) cw = -1.0;
    r.angleDeg = static_cast<float>(2.0 * std::acos(cw) * 180.0 / M_PI);
    r.axis[0] = static_cast<float>(x / norm);
    r.axis[1] = static_cast<float>(z / norm);
    r.axis[2] = static_cast<float>(-y / norm);
    return r;
}

std::string angleText(float yaw, float pitch, float roll) {
    char text[kMaxAngleTextChars + 1];
    std::snprintf(text, sizeof text, "Yaw: %.3f Pitch: %.3f Roll: %.3f", yaw, pitch, roll);
    return text;
}

}  // namespace kubivo
