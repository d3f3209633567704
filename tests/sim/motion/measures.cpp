// Orientation error measures (see measures.h).
#include "sim/motion/measures.h"

#include <algorithm>
#include <cmath>

#include "sim/motion/sensor_run.h"

namespace qelsim {

// The absolute dot product of the two unit quaternions is the cosine of half the angle between
// them, and taking it absolute makes q and -q the same rotation. The min stops rounding above 1
// from turning acos into NaN. For example, two orientations a quarter turn apart give d = cos 45°
// ≈ 0.707, which yields 2 × 45° = 90°.
double angleDeg(const Quat& a, const Quat& b)
{
    const Quat na = quatNormalised(a), nb = quatNormalised(b);
    const double d = std::fabs(na[0] * nb[0] + na[1] * nb[1] + na[2] * nb[2] + na[3] * nb[3]);
    return 2 * std::acos(std::min(1.0, d)) / kDeg;
}

// Both estimate and truth see the world up axis in their own body frames, and the angle between
// the two is the tilt error. Any turn about the vertical leaves it unchanged.
double tiltErrorDeg(const Quat& estimate, const Quat& truth)
{
    const Vec3 ge = rotateItoB(quatNormalised(estimate), {0, 0, 1});
    const Vec3 gt = rotateItoB(quatNormalised(truth), {0, 0, 1});
    const double c = std::clamp(ge[0] * gt[0] + ge[1] * gt[1] + ge[2] * gt[2], -1.0, 1.0);
    return std::acos(c) / kDeg;
}

double headingErrorDeg(const Quat& estimate, const Quat& truth)
{
    // The error in the world frame, estimate = err (x) truth, and its twist about world z.
    const Quat e = quatMult(quatNormalised(estimate), quatConj(quatNormalised(truth)));
    // 2·atan2 spans (-360°, 360°], and the loops fold it into [-180°, 180°], so an error twisted
    // 350° reads -10°.
    double h = 2 * std::atan2(e[3], e[0]) / kDeg;
    while (h > 180) h -= 360;
    while (h < -180) h += 360;
    return h;
}

// RMS and largest use only samples with k·period ≥ fromS, and rms stays 0 when none qualify. A
// backward scan finds the last sample outside settleBound. If none is outside, settleS is 0. If
// the final sample is outside, settleS keeps -1. Otherwise settleS is the time just after that
// sample, so with period 0.01 and k = 99 it is 1.0 s.
ErrorStats errorStats(const std::vector<double>& errors, double period, double fromS, double settleBound)
{
    ErrorStats st;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        const double e = std::fabs(errors[k]);
        if (static_cast<double>(k) * period >= fromS) {
            sum += e * e;
            ++n;
            st.largest = std::max(st.largest, e);
        }
    }
    st.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    std::size_t lastOutside = errors.size();
    for (std::size_t k = errors.size(); k-- > 0;)
        if (std::fabs(errors[k]) > settleBound) {
            lastOutside = k;
            break;
        }
    if (lastOutside == errors.size())
        st.settleS = 0;
    else if (lastOutside + 1 < errors.size())
        st.settleS = static_cast<double>(lastOutside + 1) * period;
    return st;
}

}  // namespace qelsim
