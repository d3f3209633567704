#pragma once
// Orientation maths of the viewer commands, in single precision. Quaternions are four floats in
// the order w, x, y, z.

// The rotation of q relative to reference: the Hamilton product conj(reference) x q, divided by
// its norm when the norm is above 0. For q equal to reference the result is exactly (1, 0, 0, 0).
void relativeQuaternion(const float q[4], const float reference[4], float out[4]);

// Row-major rotation matrix of (w, x, y, z): m[row * 3 + column].
void quaternionToMatrix(float w, float x, float y, float z, float m[9]);

// Euler angles of a unit quaternion in degrees: yaw in [0, 360), pitch, roll.
void quaternionToEuler(const float q[4], float angles[3]);
