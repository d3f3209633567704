// istrev: gyro temperature compensation (see istrev.h).
#include "cmodels/motion/calibration/istrev.h"

#include <string.h>

#include "math/qel_fixed.h"

namespace {

#ifdef __arm__
// Checked only when compiling for ARM.
static_assert(sizeof(QelGtcState) <= 1572, "QelGtcState fits its 1572 bytes");
#endif

// A temperature more than this far from the current bin's temperature starts a new bin
// (qel_gtc_decide_bin); a sample exactly one bin width away stays in the current bin.
const int32_t kBinWidth = 32768;        // 1 degree
const int32_t kLookupRadius = 16384;    // half a bin
const int32_t kMinFitRange = 0x10000;   // 2 degrees
// 4 degrees for the no-motion model to count as valid; the tracker below needs 9 degrees (0x48000
// = 9 * 0x8000).
const int32_t kNoMotionValidRange = 0x20000;
const int32_t kTrackerValidRange = 0x48000;
// Both models need at least this many filled bins. The no-motion model compares the sum of its
// three axis mean errors with kValidError, the tracker each axis's own mean error.
const int32_t kValidBins = 5;
const int32_t kValidError = 143;
// The extremes start at +16384 and -16384 degrees, so the first filled bin in the fit replaces
// both.
const int32_t kLowestStart = 0x20000000;
const int32_t kHighestStart = (int32_t)0xE0000000;
// Status value while the no-motion model drives the slopes; qel_get_gyro_ts otherwise reports
// 0..3.
const int32_t kNoMotionStatus = 4;

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// x + (target - x) * factor (q30), formed in 64 bits and saturated.
int32_t low_pass(int32_t x, int32_t target, int32_t factor)
{
    // The difference is formed in 64 bits so that operands of opposite sign cannot overflow.
    // Example: x = 100, target = 200, factor = 1 << 29 (0.5) gives 150.
    const int64_t d = (int64_t)target - x;
    return qel_sat32((int64_t)x + ((d * factor) >> 30));
}

// a * b >> 15 for 64-bit operands, wrapping (the operands are bin sums, far below the limits in use).
int64_t mul_q15_64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b) >> 15; }

int64_t wadd(int64_t a, int64_t b) { return qel_wadd64(a, b); }

// num / den saturated to int32; den != 0.
int32_t divide_sat(int64_t num, int64_t den)
{
    // INT64_MIN / -1 overflows in C++, so division by -1 is done as a negation that maps INT64_MIN
    // to INT64_MAX before saturating.
    if (den == -1) return qel_sat32(num == INT64_MIN ? INT64_MAX : -num);
    return qel_sat32(num / den);
}

void init_binning(QelGtcBinning* r, int32_t slope_factor, int32_t factor)
{
    r->count = 0;
    r->slope_factor = slope_factor;
    r->temperature_factor = factor;
    r->bias_factor = factor;
}

// The first sample of a binning opens bin 0, fixes the bin width and counts that bin.
void qel_gtc_decide_bin_initial(QelGtcBinning* r, int32_t T)
{
    r->ring_index = 0;
    r->width = kBinWidth;
    r->current_temperature = T;
    r->started = 1;
    ++r->count;
}

// Moves the ring index to the bin a new bin goes to: the next one while the ring fills; with a
// full ring the bin the record names as having the largest model error. That is the index of the
// last fit as it stands at the decision; the refit that the new bin causes runs afterwards and
// does not move it.
void help_move_pointer_temperature(QelGtcBinning* r)
{
    // While the ring fills, count grows to 16 and the index steps 0, 1, ... 15. Once the ring is
    // full, the new bin overwrites the bin with the largest model error from the last error pass.
    if (r->count < QEL_GTC_BINS) {
        ++r->count;
        r->ring_index = (int16_t)(r->ring_index + 1 >= QEL_GTC_BINS ? 0 : r->ring_index + 1);
    } else {
        r->ring_index = r->largest_index;
    }
}

// 1 when T starts a new bin; the ring index then names the bin it goes to.
int32_t qel_gtc_decide_bin(QelGtcBinning* r, int32_t T)
{
    if (!r->started) {
        qel_gtc_decide_bin_initial(r, T);
        return 1;
    }
    // current_temperature changes only here, so a bin stays anchored at its first sample. Example:
    // with 25 degrees current, any T beyond 26 degrees opens a bin, while 25.9 degrees joins the
    // open one.
    if (abs64((int64_t)r->current_temperature - T) > r->width) {
        help_move_pointer_temperature(r);
        r->current_temperature = T;
        return 1;
    }
    return 0;
}

int32_t qel_gtc_get_current_temp_index(const QelGtcBin bins[QEL_GTC_BINS], int32_t T)
{
    for (int32_t i = 0; i < QEL_GTC_BINS; ++i)
        if (abs64((int64_t)bins[i].temperature - T) <= kLookupRadius) return i;
    return -1;
}

int32_t qel_get_model_error(int32_t b, int32_t T, int32_t reference_temperature, int32_t slope, int32_t offset)
{
    // model = offset + slope * (T - Tref) >> 15. Example: T - Tref = 0x10000 (2 degrees) with
    // slope 0x4000 adds 0x8000 to the offset.
    const int64_t model = ((((int64_t)T - reference_temperature) * slope) >> 15) + offset;
    return qel_sat32(abs64((int64_t)b - model));
}

// Least-squares line over the filled bins: 0 (nothing changed) when the bins span less than
// 0x10000, else 1, with a new *slope unless the denominator is 0. Sums and products are 64-bit.
int32_t qel_gtc_compute_slope_internal_by_axis(const int32_t biases[QEL_GTC_BINS], const QelGtcBin bins[QEL_GTC_BINS],
                                               QelGtcBinning* r, int32_t* slope)
{
    // sbt and stt are pre-shifted by 15, and so is st * st below. Both numerator and denominator
    // therefore carry a 2^-15 scale, and the << 15 on the numerator leaves the slope in q15.
    int64_t n = 0, sb = 0, sbt = 0, st = 0, stt = 0;
    int32_t lowest = kLowestStart, highest = kHighestStart;
    for (int i = 0; i < QEL_GTC_BINS; ++i) {
        if (bins[i].tag == 0) continue;
        const int32_t T = bins[i].temperature, b = biases[i];
        ++n;
        sb += b;
        st += T;
        sbt += ((int64_t)b * T) >> 15;
        stt += ((int64_t)T * T) >> 15;
        if (T < lowest) lowest = T;
        if (T > highest) highest = T;
    }
    const int64_t range = (int64_t)highest - lowest;
    // A span under 2 degrees leaves lowest, highest, range and *slope untouched, and the caller
    // skips its error pass.
    if (range < kMinFitRange) return 0;
    r->lowest = lowest;
    r->highest = highest;
    r->range = qel_sat32(range);
    const int64_t den = wadd(n * stt, -mul_q15_64(st, st));
    // A zero denominator keeps the old slope but returns 1, so the caller still runs the error
    // pass with it.
    if (den == 0) return 1;
    const int64_t num = (int64_t)((uint64_t)wadd(n * sbt, -mul_q15_64(sb, st)) << 15);
    *slope = divide_sat(num, den);
    return 1;
}

// Stores each filled bin's model error; returns the mean error, the largest and its index.
int32_t qel_gtc_get_slope_error_internal_by_axis(const int32_t biases[QEL_GTC_BINS], QelGtcBin bins[QEL_GTC_BINS],
                                                 int32_t slope, int32_t reference_temperature, int32_t offset,
                                                 int32_t* largest, int16_t* largest_index)
{
    // If every error is 0, largest_index stays 0 and bin 0 becomes the next bin replaced.
    int64_t sum = 0;
    int32_t n = 0;
    *largest = 0;
    *largest_index = 0;
    for (int16_t i = 0; i < QEL_GTC_BINS; ++i) {
        if (bins[i].tag == 0) continue;
        const int32_t e = qel_get_model_error(biases[i], bins[i].temperature, reference_temperature, slope, offset);
        bins[i].model_error = e;
        if (e > *largest) {
            *largest = e;
            *largest_index = i;
        }
        sum += e;
        ++n;
    }
    if (n == 0) return 0;
    return (int32_t)((double)sum / (double)n);
}

void qel_gtc_low_pass_filter_slope_init(QelGtcState* s)
{
    // Seeds the slopes in use from the no-motion fit at the moment that model starts.
    for (int i = 0; i < 3; ++i) s->slope_lp[i] = s->no_motion_slope[i];
}

void qel_gtc_low_pass_filter_slope_by_axis(QelGtcState* s, int axis)
{
    QelGtcBinning* r = &s->tracker[axis];
    if (r->slope_filter_started)
        s->slope_lp[axis] = low_pass(s->slope_lp[axis], s->tracker_slope[axis], r->slope_factor);
}

void qel_gtc_compute_slope_fnm(QelGtcState* s)
{
    QelGtcBinning* r = &s->no_motion;
    // The three axes share one set of bins and temperatures, so the range test, and with it ok,
    // comes out the same for each axis. The value from the last axis therefore stands for all
    // three.
    int32_t ok = 0;
    for (int axis = 0; axis < 3; ++axis) {
        int32_t slope = s->no_motion_slope[axis];
        ok = qel_gtc_compute_slope_internal_by_axis(s->no_motion_bin_bias[axis], s->no_motion_bins, r, &slope);
        if (!ok) continue;
        s->no_motion_error[axis] = qel_gtc_get_slope_error_internal_by_axis(
            s->no_motion_bin_bias[axis], s->no_motion_bins, slope, s->reference_temperature, s->offset[axis],
            &s->largest_error[axis], &s->largest_index[axis]);
        s->no_motion_slope[axis] = slope;
    }
    if (!ok) return;
    if (r->slope_filter_started)
        for (int axis = 0; axis < 3; ++axis)
            s->slope_lp[axis] = low_pass(s->slope_lp[axis], s->no_motion_slope[axis], r->slope_factor);
    // The axis with the worst bin decides which bin the next new bin replaces; ties keep the lower
    // axis.
    int best = 0;
    for (int axis = 1; axis < 3; ++axis)
        if (s->largest_error[axis] > s->largest_error[best]) best = axis;
    r->largest_error = s->largest_error[best];
    r->largest_index = s->largest_index[best];
    const int64_t errors = (int64_t)s->no_motion_error[0] + s->no_motion_error[1] + s->no_motion_error[2];
    r->valid = r->count >= kValidBins && r->range >= kNoMotionValidRange && errors < kValidError;
}

void qel_gtc_compute_slope_bt_by_axis(QelGtcState* s, int axis)
{
    QelGtcBinning* r = &s->tracker[axis];
    int32_t slope = s->tracker_slope[axis];
    if (!qel_gtc_compute_slope_internal_by_axis(s->tracker_bin_bias[axis], s->tracker_bins[axis], r, &slope)) return;
    s->tracker_error[axis] = qel_gtc_get_slope_error_internal_by_axis(
        s->tracker_bin_bias[axis], s->tracker_bins[axis], slope, s->reference_temperature, s->offset[axis],
        &r->largest_error, &r->largest_index);
    s->tracker_slope[axis] = slope;
    qel_gtc_low_pass_filter_slope_by_axis(s, axis);
    r->valid = r->count >= kValidBins && r->range >= kTrackerValidRange && s->tracker_error[axis] < kValidError;
}

// The bin a sample goes to, or -1 to drop it. A new bin goes to the bin its decision chose;
// with a full ring any other sample is looked up.
int32_t target_bin(QelGtcBinning* r, const QelGtcBin bins[QEL_GTC_BINS], int32_t T, int32_t is_new)
{
    // With a full ring, a sample that opens no bin goes to the first bin within half a bin of T.
    // If no bin is that close, the sample is dropped. While the ring fills, it joins the open bin.
    if (r->count >= QEL_GTC_BINS && !is_new) {
        const int32_t found = qel_gtc_get_current_temp_index(bins, T);
        if (found < 0) return -1;
        r->ring_index = (int16_t)found;
    }
    return r->ring_index;
}

// A new bin takes the sample; an existing one moves toward it. The bin's tag is stored.
void put_sample(const QelGtcBinning* r, QelGtcBin* bin, int32_t T, int32_t tag, int32_t is_new)
{
    bin->temperature = is_new ? T : low_pass(bin->temperature, T, r->temperature_factor);
    bin->tag = tag;
}

void put_bias(const QelGtcBinning* r, int32_t* slot, int32_t bias, int32_t is_new)
{
    *slot = is_new ? bias : low_pass(*slot, bias, r->bias_factor);
}

void qel_gtc_add_data_fnm(QelGtcState* s, const int32_t bias[3], int32_t T, int32_t tag)
{
    QelGtcBinning* r = &s->no_motion;
    // The refit on a new bin runs before the sample is stored, so it covers the bins as they
    // stood. The reference temperature and offset are updated first, so the error pass measures
    // the model against this latest bias.
    const int32_t is_new = qel_gtc_decide_bin(r, T);
    s->reference_temperature = T;
    s->reference_tag = tag;
    for (int i = 0; i < 3; ++i) s->offset[i] = bias[i];
    if (is_new) qel_gtc_compute_slope_fnm(s);
    const int32_t idx = target_bin(r, s->no_motion_bins, T, is_new);
    if (idx < 0) return;
    for (int axis = 0; axis < 3; ++axis) put_bias(r, &s->no_motion_bin_bias[axis][idx], bias[axis], is_new);
    put_sample(r, &s->no_motion_bins[idx], T, tag, is_new);
}

void qel_gtc_add_data_bt_by_axis(QelGtcState* s, int axis, int32_t bias, int32_t T, int32_t tag)
{
    QelGtcBinning* r = &s->tracker[axis];
    const int32_t is_new = qel_gtc_decide_bin(r, T);
    // Tracker fits take their reference temperature and offset from the last no-motion sample.
    if (is_new) qel_gtc_compute_slope_bt_by_axis(s, axis);
    const int32_t idx = target_bin(r, s->tracker_bins[axis], T, is_new);
    if (idx < 0) return;
    put_bias(r, &s->tracker_bin_bias[axis][idx], bias, is_new);
    put_sample(r, &s->tracker_bins[axis][idx], T, tag, is_new);
}

}  // namespace

extern "C" {

void qel_init_gyro_ts(QelGtcState* state)
{
    // Zeroing clears every tag, so all bins start empty.
    memset(state, 0, sizeof(*state));
    // Tracker factors in q30: slope about 0.0001, temperature and bias about 0.0016. No-motion
    // factors: 0.2 and 0.002.
    for (int i = 0; i < 3; ++i) init_binning(&state->tracker[i], 107374, 1677722);
    init_binning(&state->no_motion, 214748365, 2147483);
}

void qel_init_gyro_tc_lib(QelGtcState* state)
{
    qel_init_gyro_ts(state);
    state->out.update_counter = 0;
    state->in.tag = 0;
}

void qel_reset_gyro_tc_lib(QelGtcState* state) { qel_init_gyro_tc_lib(state); }

int32_t qel_get_gyro_ts(QelGtcState* s, int32_t slopes_out[3])
{
    QelGtcBinning* nm = &s->no_motion;
    for (int axis = 0; axis < 3; ++axis) {
        QelGtcBinning* r = &s->tracker[axis];
        // A tracker axis starts its filter only if the no-motion filter has not started, seeded
        // from that axis's tracker slope.
        if (r->valid && !r->slope_filter_started && !nm->slope_filter_started) {
            r->slope_filter_started = 1;
            s->slope_lp[axis] = s->tracker_slope[axis];
        }
    }
    // Starting the no-motion filter overwrites all three slopes in use. Status 4 then holds until
    // init, because the recount below is skipped.
    if (nm->valid && !nm->slope_filter_started) {
        s->status = kNoMotionStatus;
        nm->slope_filter_started = 1;
        qel_gtc_low_pass_filter_slope_init(s);
    }
    if (s->status != kNoMotionStatus) {
        int32_t started = 0;
        for (int axis = 0; axis < 3; ++axis) started += s->tracker[axis].slope_filter_started ? 1 : 0;
        s->status = started;
    }
    if (slopes_out)
        for (int axis = 0; axis < 3; ++axis) slopes_out[axis] = s->slope_lp[axis];
    return s->status;
}

void qel_gtc_data_cb(QelGtcState* s, int32_t bias_out[3], int32_t T)
{
    for (int axis = 0; axis < 3; ++axis) {
        // Example: offset 1000, T two degrees above Tref (0x10000), slope 0x4000 gives 1000 +
        // 0x8000 = 33768.
        if ((s->tracker[axis].valid || s->no_motion.valid) && s->suppress_slope != 1) {
            const int64_t moved = (((int64_t)T - s->reference_temperature) * s->slope_lp[axis]) >> 15;
            bias_out[axis] = qel_sat32(moved + s->offset[axis]);
        } else {
            bias_out[axis] = s->offset[axis];
        }
    }
}

void qel_update_gyro_tc_lib(QelGtcState* s)
{
    QelGtcInputs* in = &s->in;
    QelGtcOutputs* out = &s->out;
    s->suppress_slope = in->suppress_slope;
    // A no-motion sample also feeds all three trackers, whether or not suppress_slope is set.
    if (in->new_no_motion) {
        qel_gtc_add_data_fnm(s, in->no_motion_bias, in->temperature, in->tag);
        for (int axis = 0; axis < 3; ++axis)
            qel_gtc_add_data_bt_by_axis(s, axis, in->no_motion_bias[axis], in->temperature, in->tag);
        out->update_counter = qel_wadd32(out->update_counter, 1);
    }
    if (s->suppress_slope == 0)
        for (int axis = 0; axis < 3; ++axis)
            if (in->new_tracker[axis])
                qel_gtc_add_data_bt_by_axis(s, axis, in->tracker_bias[axis], in->temperature, in->tag);
    qel_gtc_data_cb(s, out->bias, in->temperature);
    out->status = qel_get_gyro_ts(s, out->slopes);
    // Reflects the tag of the last no-motion sample only.
    out->tag_present = s->reference_tag != 0;
    // A tracker-driven axis counts as active only after at least one no-motion update has set an
    // offset.
    for (int axis = 0; axis < 3; ++axis)
        out->active[axis] = (int16_t)((s->tracker[axis].slope_filter_started && out->update_counter != 0) ||
                                      s->no_motion.slope_filter_started);
}

}  // extern "C"
