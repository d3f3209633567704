#include "console/viewer_orientation.h"

#include <cmath>

namespace {

const float kDegreesPerRadian = 57.295776f;

}  // namespace

void relativeQuaternion(const float q[4], const float reference[4], float out[4]) {
    // a = conj(reference), b = q. Each product is paired with the one it cancels when q equals
    // the reference, so that case gives exact zeros.
    const float aw = reference[0], ax = -reference[1], ay = -reference[2], az = -reference[3];
    const float bw = q[0], bx = q[1], by = q[2], bz = q[3];
    float r[4];
    r[0] = aw * bw - (ax * bx + ay * by + az * bz);
    r[1] = (aw * bx + ax * bw) + (ay * bz - az * by);
    r[2] = (aw * by + ay * bw) + (az * bx - ax * bz);
    r[3] = (aw * bz + az * bw) + (ax * by - ay * bx);
    const float norm = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    for (int i = 0; i < 4; ++i) {
        out[i] = norm > 0.0f ? r[i] / norm : r[i];
    }
}

void quaternionToMatrix(float w, float x, float y, float z, float m[9]) {
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y - w * z);
    m[2] = 2.0f * (x * z + w * y);
    m[3] = 2.0f * (x * y + w * z);
    m[4] = 1.0f - 2.0f * (x * x + z * z);
    m[5] = 2.0f * (y * z - w * x);
    m[6] = 2.0f * (x * z - w * y);
    m[7] = 2.0f * (y * z + w * x);
    m[8] = 1.0f - 2.0f * (x * x + y * y);
}

void quaternionToEuler(const float q[4], float angles[3]) {
    float m[9];
    quaternionToMatrix(q[0], q[1], q[2], q[3], m);
    float yaw = std::atan2(-m[3], m[0]) * kDegreesPerRadian;
    if (yaw < 0.0f) {
        yaw += 360.0f;
        // A tiny negative angle rounds up to a full turn.
        if (yaw >= 360.0f) {
            yaw = 0.0f;
        }
    }
    const float pitch = std::atan2(-m[7], m[8]) * kDegreesPerRadian;
    // Rounding can push the element just past +-1, where asin has no value.
    const float sinRoll = std::fmax(-1.0f, std::fmin(1.0f, -m[6]));
    const float roll = std::asin(sinRoll) * kDegreesPerRadian;
    // Adding 0 turns a negative zero into 0, so no angle is ever shown as "-0".
    angles[0] = yaw + 0.0f;
    angles[1] = pitch + 0.0f;
    angles[2] = roll + 0.0f;
}
