#pragma once
// Reading the viewer's input: text lines of a quaternion w x y z, each optionally followed (with the
// Euler display on) by yaw, pitch and roll in degrees.
#include <cstdio>

namespace kubivo {

// Receives what the reader takes from the input.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void setQuaternion(float w, float x, float y, float z) = 0;
    virtual void setAngles(float yaw, float pitch, float roll) = 0;
};

// Reads until the end of the input. Numbers are read as scanf reads them, so a value may stand on
// the next line; where fewer numbers than needed can be read, the rest of that line is skipped.
// A quaternion with a value that is not finite, or with all four values 0, stands for no orientation
// and is dropped.
void readInput(std::FILE* in, bool euler, SampleSink& sink);

}  // namespace kubivo
