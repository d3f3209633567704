#include "viewer/kubivo_input.h"

#include "viewer/kubivo_die.h"

#include <cfloat>
#include <cmath>

namespace kubivo {

namespace {

// Skips the input up to and including the next line end; false at the end of the input.
bool skipLine(std::FILE* in) {
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) return false;
        if (c == '\n') return true;
    }
}

// Values beyond the float range become infinite (a plain conversion would be undefined).
float toFloat(double v) {
    if (v > FLT_MAX) return HUGE_VALF;
    if (v < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(v);
}

}  // namespace

void readInput(std::FILE* in, bool euler, SampleSink& sink) {
    for (;;) {
        double w, x, y, z;
        int n = std::fscanf(in, "%lf %lf %lf %lf", &w, &x, &y, &z);
        if (n == EOF) return;
        if (n < 4) {
            if (!skipLine(in)) return;
            continue;
        }
        float fw = toFloat(w), fx = toFloat(x), fy = toFloat(y), fz = toFloat(z);
        if (isUsableQuaternion(fw, fx, fy, fz)) sink.setQuaternion(fw, fx, fy, fz);
        if (!euler) continue;
        double yaw, pitch, roll;
        n = std::fscanf(in, "%lf %lf %lf", &yaw, &pitch, &roll);
        if (n == EOF) return;
        if (n < 3) {
            if (!skipLine(in)) return;
            continue;
        }
        sink.setAngles(toFloat(yaw), toFloat(pitch), toFloat(roll));
    }
}

}  // namespace kubivo
