#pragma once
// The die: its geometry, the pictures on its faces, how a quaternion turns it, and the angle text.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kubivo {

constexpr int kFaceCount = 6;
constexpr int kFaceImageSize = 256;  // face pictures are square, 24-bit

// Cube of side 1 centred on the origin; face i is the triangle strip of vertices 4i .. 4i+3.
// Faces in order: +z, -z, -x, +x, +y, -y.
extern const float kDieVertices[kFaceCount * 4 * 3];
extern const float kDieTexCoords[kFaceCount * 4 * 2];

struct Rgb {
    std::uint8_t r, g, b;
};

// Base colour of each face and the colour of the pips.
extern const std::array<Rgb, kFaceCount> kFaceColours;
extern const Rgb kPipColour;

// Picture of face i (0..5): the face's colour with i + 1 pips in the upper-left quarter.
// Rows run bottom-up, pixels are stored blue, green, red (as a device-independent bitmap).
std::vector<std::uint8_t> makeFaceImage(int face);

// Latest orientation in the form the drawing uses: a turn by angleDeg about the axis (x, z, -y) of the
// quaternion (screen coordinates: the input's y axis points away from the viewer, its z axis up).
struct DieRotation {
    float angleDeg = 0.0f;
    float axis[3] = {0.0f, 0.0f, 0.0f};
};

// Whether (w, x, y, z) can stand for an orientation: four finite values, not all zero.
bool isUsableQuaternion(double w, double x, double y, double z);

// The turn for a quaternion; it is normalised first, so a quaternion that is not of unit length still
// gives the orientation it stands for. An unusable quaternion gives no turn.
DieRotation dieRotation(float w, float x, float y, float z);

// Text of the angle line, "Yaw: %.3f Pitch: %.3f Roll: %.3f", at most kMaxAngleTextChars characters.
constexpr std::size_t kMaxAngleTextChars = 200;
std::string angleText(float yaw, float pitch, float roll);

}  // namespace kubivo
