#pragma once
// Orientation error measures in degrees and their statistics over a run.
#include <vector>

#include "sim/motion/scenario.h"

namespace qelsim {

double angleDeg(const Quat& estimate, const Quat& truth);         // the whole rotation between them
double tiltErrorDeg(const Quat& estimate, const Quat& truth);     // between the gravity directions
double headingErrorDeg(const Quat& estimate, const Quat& truth);  // about the world vertical, signed

// RMS and largest error from fromS on, and the settling time: the first time after which every
// error stays within settleBound (-1 when it never does).
struct ErrorStats {
    double rms = 0, largest = 0, settleS = -1;
};
ErrorStats errorStats(const std::vector<double>& errors, double period, double fromS, double settleBound);

}  // namespace qelsim
