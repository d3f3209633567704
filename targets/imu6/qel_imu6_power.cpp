// Sensor switching, rates, the power-state machine, offsets and wake-on-motion of the 6-axis
// driver. The transitions of the power machine are data: one list of named steps per
// (target, current state) pair; the build variants are rules over that data.
#include <cstdlib>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu6/imu6_regs.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6_reg;
// The named steps "accel config" and "gyro config" are ACCEL_CONF and GYRO_CONF here.

namespace {

// Bounds applied by qel_imu6_set_sample_rate: a requested period of 0 becomes 1 ms and one of 1000
// becomes 250 ms.
constexpr uint32_t kMinPeriodMs = 1;
constexpr uint32_t kMaxPeriodMs = 250;
// Floor for the compass period in qel_imu6_update_rate: a compass period of 4 ms is taken as 10
// ms.
constexpr uint16_t kCompassMinPeriodMs = 10;
// Stands for a sensor that is not enabled; being the largest uint16_t, it never wins the minimum
// taken over the accel, gyro and compass periods.
constexpr uint16_t kNoPeriod = 0xFFFF;

// ---- request bits ----

uint16_t request_from_enabled(const qel_imu6* s, bool with_ois) {
    // With with_ois false the OIS bit is dropped even when OIS is enabled; qel_imu6_set_wom uses
    // that form when it rebuilds the chain.
    uint16_t bits = 0;
    if (s->enabled & IMU6_EN_GYRO) bits |= IMU6_REQ_GYRO;
    if (s->enabled & IMU6_EN_ACCEL) bits |= IMU6_REQ_ACCEL;
    if (with_ois && (s->enabled & IMU6_EN_OIS)) bits |= IMU6_REQ_OIS;
    if (s->enabled & IMU6_EN_TEMP) bits |= IMU6_REQ_TEMP;
    if (s->enabled & IMU6_EN_COMPASS) bits |= IMU6_REQ_COMPASS;
    return bits;
}

// While wake-on-motion is on, the accel it runs on stays part of every power request, so no
// transition switches it off underneath; the FIFO content still follows the enabled sensors.
uint16_t power_request(const qel_imu6* s, uint16_t bits) {
    return s->wom_on ? static_cast<uint16_t>(bits | IMU6_REQ_ACCEL) : bits;
}

// Maps a chip sensor index to its bit in s->enabled; an unknown index gives 0, so enabling or
// disabling it leaves the mask unchanged.
uint32_t enabled_bit(uint8_t index) {
    switch (index) {
        case IMU6_IDX_ACCEL: return IMU6_EN_ACCEL;
        case IMU6_IDX_GYRO: return IMU6_EN_GYRO;
        case IMU6_IDX_COMPASS: return IMU6_EN_COMPASS;
        case IMU6_IDX_FSYNC: return IMU6_EN_FSYNC;
        case IMU6_IDX_OIS: return IMU6_EN_OIS;
        case IMU6_IDX_TEMP: return IMU6_EN_TEMP;
        default: return 0;
    }
}

// ---- named steps ----

enum Step : uint8_t {
    // Zero, so the unused tail of every zero-initialised StepList in kTransitions reads as END and
    // stops the step loop.
    END = 0,
    // Clears sleep and cycle in the cached register 107, marks the chip awake and out of accel
    // cycle, then waits 2 ms before the next step.
    WAKE,
    ACCEL_CYCLE_ON,
    ACCEL_CYCLE_OFF,       // no wait
    ACCEL_CYCLE_OFF_WAIT,  // then 2 ms
    GYRO_CYCLE_ON,
    GYRO_CYCLE_OFF,
    ACCEL_OFF,             // register 108 steps
    ACCEL_ON,
    GYRO_ON,
    ACCEL_OFF_GYRO_ON,
    GYRO_OFF_ACCEL_ON,
    BOTH_ON,
    // Writes only the accel full-scale bits of ACCEL_CONFIG.
    ACCEL_RANGE,
    ACCEL_FILTER,
    // Accel range followed by the accel filter, as two separate register updates.
    ACCEL_CONF,
    GYRO_CONF,
    // Settling waits: WAIT_20 ends the rows that start the accel alone from state 0, WAIT_50 the
    // rows that start the gyro from state 0.
    WAIT_20,
    WAIT_50,
};

// Power states 0 to 6, indexing both the target and the current state; kMaxSteps bounds every row,
// the longest holding six steps.
constexpr int kStates = 7;
constexpr int kMaxSteps = 6;
using StepList = Step[kMaxSteps];

// kTransitions[target][current state]. Target 0 has a sequence of its own. From state 0 the
// targets 4 and 6 also switch both sensors' axes on (state 0 leaves every axis off in 108).
const StepList kTransitions[kStates][kStates] = {
    {},  // target 0
    {
        // target 1: accel low power
        {GYRO_OFF_ACCEL_ON, WAKE, ACCEL_RANGE, ACCEL_CYCLE_ON, ACCEL_FILTER, WAIT_20},
        {},
        {ACCEL_CYCLE_ON, ACCEL_FILTER},
        {ACCEL_RANGE, ACCEL_CYCLE_ON, GYRO_OFF_ACCEL_ON, ACCEL_FILTER},
        {ACCEL_CYCLE_ON, GYRO_OFF_ACCEL_ON, ACCEL_FILTER},
        {ACCEL_RANGE, ACCEL_CYCLE_ON, GYRO_OFF_ACCEL_ON, ACCEL_FILTER},
        {ACCEL_CYCLE_ON, GYRO_OFF_ACCEL_ON, ACCEL_FILTER},
    },
    {
        // target 2: accel low noise
        {GYRO_OFF_ACCEL_ON, WAKE, ACCEL_CONF, WAIT_20},
        {ACCEL_CYCLE_OFF_WAIT, ACCEL_FILTER},
        {},
        {ACCEL_FILTER, GYRO_OFF_ACCEL_ON},
        {GYRO_OFF_ACCEL_ON},
        {ACCEL_FILTER, GYRO_OFF_ACCEL_ON},
        {GYRO_OFF_ACCEL_ON},
    },
    {
        // target 3: gyro low power
        {GYRO_CYCLE_ON, ACCEL_OFF_GYRO_ON, WAKE, GYRO_CONF, WAIT_50},
        {GYRO_CYCLE_ON, ACCEL_OFF_GYRO_ON, ACCEL_CYCLE_OFF_WAIT, GYRO_CONF},
        {GYRO_CONF, GYRO_CYCLE_ON, ACCEL_OFF_GYRO_ON},
        {},
        {ACCEL_OFF},
        {GYRO_CONF, GYRO_CYCLE_ON},
        {GYRO_CONF, ACCEL_OFF, GYRO_CYCLE_ON},
    },
    {
        // target 4: both low power
        {GYRO_CYCLE_ON, BOTH_ON, WAKE, ACCEL_CONF, GYRO_CONF, WAIT_50},
        {GYRO_CYCLE_ON, BOTH_ON, ACCEL_CYCLE_OFF_WAIT, GYRO_CONF},
        {GYRO_CONF, GYRO_CYCLE_ON, GYRO_ON},
        {ACCEL_CONF, ACCEL_ON},
        {},
        {ACCEL_CONF, GYRO_CONF, ACCEL_ON, GYRO_CYCLE_ON},
        {GYRO_CONF, GYRO_CYCLE_ON},
    },
    {
        // target 5: gyro low noise (also every OIS request)
        {GYRO_CYCLE_OFF, ACCEL_OFF_GYRO_ON, WAKE, GYRO_CONF, WAIT_50},
        {GYRO_CYCLE_OFF, ACCEL_OFF_GYRO_ON, ACCEL_CYCLE_OFF_WAIT, GYRO_CONF},
        {GYRO_CONF, GYRO_CYCLE_OFF, ACCEL_OFF_GYRO_ON},
        {GYRO_CONF, GYRO_CYCLE_OFF},
        {GYRO_CONF, ACCEL_OFF, GYRO_CYCLE_OFF},
        {},
        {ACCEL_OFF},
    },
    {
        // target 6: both low noise
        {GYRO_CYCLE_OFF, BOTH_ON, WAKE, ACCEL_CONF, GYRO_CONF, WAIT_50},
        {GYRO_CYCLE_OFF, BOTH_ON, ACCEL_CYCLE_OFF_WAIT, GYRO_CONF},
        {GYRO_CONF, GYRO_CYCLE_OFF, GYRO_ON},
        {ACCEL_CONF, GYRO_CONF, ACCEL_ON, GYRO_CYCLE_OFF},
        {GYRO_CONF, GYRO_CYCLE_OFF},
        {ACCEL_CONF, ACCEL_ON},
        {},
    },
};

// Returned by target_of for a request holding only the low-noise and OIS bits;
// qel_imu6_set_power_state then runs no transition and no compass epilogue but still runs the
// final step.
constexpr uint8_t kNoChange = 0xFF;

// Target state of a request (gyro 1, accel 2, OIS 4, low noise 0x10; other bits ignored).
uint8_t target_of(uint16_t bits) {
    // Only the gyro, accel, OIS and low-noise bits decide; every combination not listed lands in
    // state 6, for example accel with OIS, or gyro, accel and low noise together.
    switch (bits & 0x17) {
        case 0: return 0;
        case IMU6_REQ_GYRO: return 3;
        case IMU6_REQ_ACCEL: return 1;
        case IMU6_REQ_GYRO | IMU6_REQ_ACCEL: return 4;
        case IMU6_REQ_OIS:
        case IMU6_REQ_OIS | IMU6_REQ_GYRO:
        case IMU6_REQ_GYRO | IMU6_REQ_LOW_NOISE:
        case IMU6_REQ_OIS | IMU6_REQ_GYRO | IMU6_REQ_LOW_NOISE: return 5;
        case IMU6_REQ_ACCEL | IMU6_REQ_LOW_NOISE: return 2;
        case IMU6_REQ_LOW_NOISE:
        case IMU6_REQ_OIS | IMU6_REQ_LOW_NOISE: return kNoChange;
        default: return 6;
    }
}

// A build without the low-power states runs the row of 1, 3 or 4 with the cycles switched off
// and ends in the matching low-noise state.
uint8_t end_state(const Imu6Build& b, uint8_t target) {
    // Example: on a build without low-power states, target 1 ends as state 2 and target 4 as state
    // 6; targets 0, 2, 5 and 6 map to themselves.
    if (b.low_power_states) return target;
    switch (target) {
        case 1: return 2;
        case 3: return 5;
        case 4: return 6;
        default: return target;
    }
}

// Pairs with end_state: on such a build the cycle-on steps of a low-power row become cycle-off
// steps, so the row leaves the chip in the low-noise state end_state reports.
Step variant_step(const Imu6Build& b, Step step) {
    if (b.low_power_states) return step;
    if (step == GYRO_CYCLE_ON) return GYRO_CYCLE_OFF;
    if (step == ACCEL_CYCLE_ON) return ACCEL_CYCLE_OFF;
    return step;
}

// Averaging codes of registers 29 and 30.
uint8_t accel_avg_code(uint8_t avg) {
    // Maps an accel averaging count to the code accel_filter puts in bits 4-5 of ACCEL_CONFIG2: 8
    // gives 1, 16 gives 2, 32 gives 3, any other count 0.
    switch (avg) {
        case 8: return 1;
        case 16: return 2;
        case 32: return 3;
        default: return 0;
    }
}

uint8_t gyro_avg_code(uint8_t avg) {
    // The code is the power of two: an average of 16 gives 4, 128 gives 7; 1, 256 or a count that
    // is not a power of two gives 0.
    for (uint8_t code = 1; code <= 7; ++code) {
        if (avg == (1u << code)) return code;
    }
    return 0;
}

// The cached s->pwr_mgmt_1 and s->pwr_mgmt_2 are written whole, so every step must update the
// cache first; these two registers are not read back here.
int write_pwr1(qel_imu6* s) { return qel_imu6_write_u8(s, PWR_MGMT_1, s->pwr_mgmt_1); }
int write_pwr2(qel_imu6* s) { return qel_imu6_write_u8(s, PWR_MGMT_2, s->pwr_mgmt_2); }

int pwr2_step(qel_imu6* s, uint8_t clear, uint8_t set) {
    // Clears before it sets: ACCEL_OFF_GYRO_ON, for example, clears PWR2_GYRO_OFF and sets
    // PWR2_ACCEL_OFF in one write.
    s->pwr_mgmt_2 = static_cast<uint8_t>((s->pwr_mgmt_2 & ~clear) | set);
    return write_pwr2(s);
}

int accel_range(qel_imu6* s) {
    // The low two bits of accel_fsr go to bits 3-4: an fsr of 2 writes 0x10 under mask 0x18.
    return qel_imu6_update_bits(s, imu6_reg::ACCEL_CONFIG, 0x18, static_cast<uint8_t>((s->accel_fsr & 0x03) << 3));
}

int accel_filter(qel_imu6* s) {
    // Bit 0x08 is set only for an averaging count of 1.
    int rc = qel_imu6_update_bits(s, ACCEL_CONFIG2, 0x08, s->accel_avg == 1 ? 0x08 : 0x00);
    uint8_t bits = 0;
    // In accel cycle the low three bits are 7 and bits 4-5 carry the averaging code, so an average
    // of 16 writes 0x27; outside the cycle the filter value goes in directly, with values above 6
    // replaced by 1.
    if (s->power_flags & IMU6_PF_ACCEL_CYCLE) {
        bits = static_cast<uint8_t>(0x07 | (accel_avg_code(s->accel_avg) << 4));
    } else {
        bits = s->accel_filter > 6 ? 1 : s->accel_filter;
    }
    rc |= qel_imu6_update_bits(s, ACCEL_CONFIG2, 0x37, bits);
    return rc;
}

int gyro_config(qel_imu6* s) {
    const Imu6Build& b = *s->build;
    // The build chooses where the gyro full-scale bits sit, through its shift and mask.
    int rc = qel_imu6_update_bits(s, imu6_reg::GYRO_CONFIG, b.gyro_fsr_mask,
                                  static_cast<uint8_t>((s->gyro_fsr << b.gyro_fsr_shift) & b.gyro_fsr_mask));
    const uint8_t avg = static_cast<uint8_t>(gyro_avg_code(s->gyro_avg) << 4);
    rc |= qel_imu6_update_bits(s, LP_MODE_CFG, 0x70, avg);
    // Mirrors the averaging bits into the cached LP_MODE_CFG, because GYRO_CYCLE_ON and
    // GYRO_CYCLE_OFF write that cache whole and would otherwise overwrite them.
    s->lp_mode_cfg = static_cast<uint8_t>((s->lp_mode_cfg & ~0x70) | avg);
    rc |= qel_imu6_update_bits(s, CONFIG, 0x07, static_cast<uint8_t>(s->gyro_filter & 0x07));
    return rc;
}

// Runs one named step and returns the bus result; the caches and power_flags are updated even when
// the write fails.
int run_step(qel_imu6* s, Step step) {
    int rc = 0;
    switch (step) {
        case END: break;
        case WAKE:
            s->pwr_mgmt_1 = static_cast<uint8_t>(s->pwr_mgmt_1 & ~(PWR1_CYCLE | PWR1_SLEEP));
            rc = write_pwr1(s);
            s->power_flags = static_cast<uint8_t>((s->power_flags | IMU6_PF_AWAKE) & ~IMU6_PF_ACCEL_CYCLE);
            qel_sleep_ms(2);
            break;
        case ACCEL_CYCLE_ON:
            s->pwr_mgmt_1 = static_cast<uint8_t>((s->pwr_mgmt_1 | PWR1_CYCLE) & ~PWR1_SLEEP);
            rc = write_pwr1(s);
            s->power_flags |= IMU6_PF_ACCEL_CYCLE;
            break;
        case ACCEL_CYCLE_OFF:
        case ACCEL_CYCLE_OFF_WAIT:
            s->pwr_mgmt_1 = static_cast<uint8_t>(s->pwr_mgmt_1 & ~PWR1_CYCLE);
            rc = write_pwr1(s);
            s->power_flags = static_cast<uint8_t>(s->power_flags & ~IMU6_PF_ACCEL_CYCLE);
            if (step == ACCEL_CYCLE_OFF_WAIT) qel_sleep_ms(2);
            break;
        case GYRO_CYCLE_ON:
            s->lp_mode_cfg |= LP_GYRO_CYCLE;
            rc = qel_imu6_write_u8(s, LP_MODE_CFG, s->lp_mode_cfg);
            break;
        case GYRO_CYCLE_OFF:
            s->lp_mode_cfg = static_cast<uint8_t>(s->lp_mode_cfg & ~LP_GYRO_CYCLE);
            rc = qel_imu6_write_u8(s, LP_MODE_CFG, s->lp_mode_cfg);
            break;
        case ACCEL_OFF: rc = pwr2_step(s, 0, PWR2_ACCEL_OFF); break;
        case ACCEL_ON: rc = pwr2_step(s, PWR2_ACCEL_OFF, 0); break;
        case GYRO_ON: rc = pwr2_step(s, PWR2_GYRO_OFF, 0); break;
        case ACCEL_OFF_GYRO_ON: rc = pwr2_step(s, PWR2_GYRO_OFF, PWR2_ACCEL_OFF); break;
        case GYRO_OFF_ACCEL_ON: rc = pwr2_step(s, PWR2_ACCEL_OFF, PWR2_GYRO_OFF); break;
        case BOTH_ON: rc = pwr2_step(s, PWR2_ALL_OFF, 0); break;
        case ACCEL_RANGE: rc = accel_range(s); break;
        case ACCEL_FILTER: rc = accel_filter(s); break;
        case ACCEL_CONF: rc = accel_range(s) | accel_filter(s); break;
        case GYRO_CONF: rc = gyro_config(s); break;
        case WAIT_20: qel_sleep_ms(20); break;
        case WAIT_50: qel_sleep_ms(50); break;
    }
    return rc;
}

// The register-108 steps, the only ones qel_imu6_set_power_state wraps in a clock change.
bool is_pwr2_step(Step step) {
    switch (step) {
        case ACCEL_OFF: case ACCEL_ON: case GYRO_ON: case ACCEL_OFF_GYRO_ON: case GYRO_OFF_ACCEL_ON: case BOTH_ON:
            return true;
        default:
            return false;
    }
}

// A register-108 step inside a clock change: the clock source off around it, back to auto after.
int clock_wrapped(qel_imu6* s, Step step) {
    // Clears the clock-select bits 0-2 of 107 and waits 1 ms before the step, then selects
    // PWR1_CLOCK_AUTO again; used on extras builds for targets 1 and 2 reached from state 3 or
    // above.
    s->pwr_mgmt_1 = static_cast<uint8_t>(s->pwr_mgmt_1 & ~0x07);
    int rc = write_pwr1(s);
    qel_sleep_ms(1);
    rc |= run_step(s, step);
    s->pwr_mgmt_1 = static_cast<uint8_t>((s->pwr_mgmt_1 & ~0x07) | PWR1_CLOCK_AUTO);
    rc |= write_pwr1(s);
    return rc;
}

int final_step(qel_imu6* s) {
    // Clears the temperature-disable bit at the end of every qel_imu6_set_power_state call, target
    // 0 and no-change included.
    s->pwr_mgmt_1 = static_cast<uint8_t>(s->pwr_mgmt_1 & ~PWR1_TEMP_DIS);
    return write_pwr1(s);
}

// The chain after a change: FIFO paused, chip rate, power state, FIFO re-armed.
int run_chain(qel_imu6* s, uint16_t request) {
    // The FIFO is stopped first so no records are stored while rate and power state change; the
    // chip period from qel_imu6_update_rate feeds the low-noise choice, and the FIFO is rebuilt
    // from the plain request, without the accel bit power_request adds for wake-on-motion.
    int rc = qel_imu6_update_bits(s, USER_CTRL, USER_FIFO_EN, 0);
    rc |= qel_imu6_write_u8(s, FIFO_EN, 0);
    uint16_t period = 0;
    rc |= qel_imu6_update_rate(s, &period);
    rc |= qel_imu6_set_power_state(s, power_request(s, request), period);
    rc |= qel_imu6_fifo_config(s, request);
    return rc;
}

// Axis of the largest magnitude, x before y before z on ties.
int largest_axis(const int32_t v[3]) {
    // The strict comparison keeps the earlier axis on ties: {-5, 5, 3} gives 0, {1, -7, 7} gives
    // 1.
    int k = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::llabs(v[i]) > std::llabs(v[k])) k = i;
    }
    return k;
}

void put_be16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

bool all_zero(const int32_t* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (v[i] != 0) return false;
    }
    return true;
}

}  // namespace

// Translates the outer sensor numbers into chip indices; any other number gives IMU6_IDX_NONE.
uint8_t qel_imu6_sensor_index(int sensor) {
    switch (sensor) {
        case 32: return IMU6_IDX_ACCEL;
        case 33: return IMU6_IDX_GYRO;
        case 34: return IMU6_IDX_COMPASS;
        case 60: return IMU6_IDX_FSYNC;
        case 31: return IMU6_IDX_OIS;
        case 35: return IMU6_IDX_TEMP;
        default: return IMU6_IDX_NONE;
    }
}

int qel_imu6_is_enabled(const qel_imu6* s, uint8_t index) {
    // An index past the temperature one answers 6 rather than 0 or 1.
    if (index > IMU6_IDX_TEMP) return 6;
    return (s->enabled & enabled_bit(index)) != 0 ? 1 : 0;
}

bool qel_imu6_is_idle(const qel_imu6* s) {
    return s->enabled == 0 && s->wom_on == 0;
}

// Also reached from qel_imu6_fifo_get_count on overflow, which disables then re-enables each
// recorded sensor; every call reruns the whole chain.
int qel_imu6_enable(qel_imu6* s, uint8_t index, int on) {
    const uint32_t bit = enabled_bit(index);
    if (on) {
        s->enabled |= bit;
    } else {
        s->enabled &= ~bit;
    }
    int rc = 0;
    // Runs whenever FSYNC is enabled after the mask update, whatever index this call changed, and
    // passes this call's on flag.
    if (s->build->extras && (s->enabled & IMU6_EN_FSYNC) != 0) {
        rc |= qel_imu6_fsync_config(s, on);
    }
    const uint16_t request = request_from_enabled(s, true);
    // The data-ready interrupt stays off when nothing, or OIS alone, is enabled.
    const bool data_ready = request != 0 && request != IMU6_REQ_OIS;
    rc |= qel_imu6_update_bits(s, INT_ENABLE, INT_DATA_READY, data_ready ? INT_DATA_READY : 0);
    rc |= run_chain(s, request);
    if (index <= IMU6_IDX_TEMP) {
        // take_part in the FIFO reader drops this many samples of the sensor before taking any.
        s->skip[index] = 1;
    }
    // When accel and gyro both have samples pending to drop, both drop two.
    if (s->skip[IMU6_IDX_ACCEL] != 0 && s->skip[IMU6_IDX_GYRO] != 0) {
        s->skip[IMU6_IDX_ACCEL] = 2;
        s->skip[IMU6_IDX_GYRO] = 2;
    }
    return rc;
}

int qel_imu6_set_sample_rate(qel_imu6* s, uint8_t index, uint32_t period_ms) {
    // Example: 0 ms becomes 1 ms and 400 ms becomes 250 ms, so the clamped value fits the uint16_t
    // fields.
    if (period_ms < kMinPeriodMs) period_ms = kMinPeriodMs;
    if (period_ms > kMaxPeriodMs) period_ms = kMaxPeriodMs;
    const uint16_t ms = static_cast<uint16_t>(period_ms);
    // Only accel, gyro and compass store a period; other indices still rerun the chain.
    switch (index) {
        case IMU6_IDX_ACCEL: s->accel_period_ms = ms; break;
        case IMU6_IDX_GYRO: s->gyro_period_ms = ms; break;
        case IMU6_IDX_COMPASS: s->compass_period_ms = ms; break;
        default: break;
    }
    uint16_t request = request_from_enabled(s, true);
    // With OIS on, the request carries the gyro bit, so the gyro is part of both the power target
    // and the FIFO content set by qel_imu6_fifo_config.
    if (request & IMU6_REQ_OIS) request |= IMU6_REQ_GYRO;
    return run_chain(s, request);
}

int qel_imu6_update_rate(qel_imu6* s, uint16_t* chip_period_ms) {
    int rc = 0;
    if (s->enabled & IMU6_EN_GYRO) {
        // Clears the two low bits of GYRO_CONFIG and rewrites the gyro filter before any period is
        // chosen.
        rc |= qel_imu6_update_bits(s, imu6_reg::GYRO_CONFIG, 0x03, 0);
        rc |= qel_imu6_update_bits(s, CONFIG, 0x07, static_cast<uint8_t>(s->gyro_filter & 0x07));
    }
    // No rate sensor enabled: chip period 0, and SMPLRT_DIV is left untouched.
    if ((s->enabled & (IMU6_EN_ACCEL | IMU6_EN_GYRO | IMU6_EN_COMPASS)) == 0) {
        *chip_period_ms = 0;
        return rc;
    }
    const uint16_t a = (s->enabled & IMU6_EN_ACCEL) ? s->accel_period_ms : kNoPeriod;
    const uint16_t g = (s->enabled & IMU6_EN_GYRO) ? s->gyro_period_ms : kNoPeriod;
    uint16_t c = kNoPeriod;
    if (s->enabled & IMU6_EN_COMPASS) {
        c = s->compass_period_ms < kCompassMinPeriodMs ? kCompassMinPeriodMs : s->compass_period_ms;
    }
    // Fastest of accel and gyro; kNoPeriod when neither is enabled.
    const uint16_t m = a < g ? a : g;
    // The compass alone (m = no period) runs at its own rate: nothing to decimate.
    s->decimation = c < m && m != kNoPeriod ? static_cast<uint8_t>(m / c) : 1;
    // Example: accel 20 ms, gyro 40 ms, compass 10 ms give m 20, decimation 2 and p 10, so the
    // chip runs at the compass period and the FIFO reader takes accel and gyro from every second
    // record; with c equal to m the decimation stays 1.
    const uint16_t p = m < c ? m : c;
    // Works out to p - 1: a 10 ms chip period writes 9.
    s->smplrt_div = static_cast<uint8_t>(p * 1000 / 1000 - 1);
    rc |= qel_imu6_write_u8(s, SMPLRT_DIV, s->smplrt_div);
    if (s->build->extras) {
        // The compass gets both the chip period and its own period.
        if (s->enabled & IMU6_EN_COMPASS) rc |= qel_imu6_compass_set_rate(s, p, c);
        if (s->enabled & IMU6_EN_OIS) rc |= qel_imu6_ois_rate(s);
    }
    *chip_period_ms = p;
    return rc;
}

int qel_imu6_set_power_state(qel_imu6* s, uint16_t request, uint16_t chip_period_ms) {
    const Imu6Build& b = *s->build;
    int rc = 0;
    if (b.extras) {
        rc |= qel_imu6_ois_prologue(s, request);
    }
    // Low noise is forced at a 1 ms chip period, and at 2 ms on builds with the Period1OrGyro2
    // rule when the gyro is requested.
    const bool gyro_2ms = b.low_noise == Imu6LowNoiseRule::Period1OrGyro2 && chip_period_ms == 2 &&
                          (request & IMU6_REQ_GYRO) != 0;
    if (chip_period_ms == 1 || gyro_2ms) {
        request |= IMU6_REQ_LOW_NOISE;
    }
    // Example: accel and gyro at 1 ms give gyro, accel and low noise, so target 6; from state 3
    // that row runs ACCEL_CONF, GYRO_CONF, ACCEL_ON and GYRO_CYCLE_OFF.
    const uint8_t target = target_of(request);
    // Target 0 bypasses the table: sleep bit in 107, every sensor off in 108, awake flag cleared.
    if (target == 0) {
        s->pwr_mgmt_1 |= PWR1_SLEEP;
        rc |= write_pwr1(s);
        s->pwr_mgmt_2 |= PWR2_ALL_OFF;
        rc |= write_pwr2(s);
        s->power_flags = static_cast<uint8_t>(s->power_flags & ~IMU6_PF_AWAKE);
        s->power_state = 0;
    } else if (target != kNoChange) {
        // A cached state outside 0-6 is treated as 0.
        const uint8_t from = s->power_state < kStates ? s->power_state : 0;
        const bool clock_wrap = b.extras && (target == 1 || target == 2) && from >= 3;
        // The loop stops at the first END; an empty row, as for a target equal to the current
        // state, runs nothing.
        for (Step step : kTransitions[target][from]) {
            if (step == END) break;
            if (clock_wrap && is_pwr2_step(step)) {
                rc |= clock_wrapped(s, variant_step(b, step));
            } else {
                rc |= run_step(s, variant_step(b, step));
            }
        }
        // The end state, not the target, is stored, so the next call starts from the row a build
        // without low-power states really reached.
        s->power_state = end_state(b, target);
        const uint8_t state = s->power_state;
        // Accel offsets go in where the accel runs (states 1, 2, 4 and 6), gyro offsets in states
        // 3 to 6.
        if (state == 1 || state == 2 || state == 4 || state == 6) rc |= qel_imu6_apply_accel_offsets(s);
        if (state >= 3) rc |= qel_imu6_apply_gyro_offsets(s);
    }
    // Runs for target 0 too, so a compass request wakes the chip again right after it was put to
    // sleep.
    if (b.extras && target != kNoChange) {
        rc |= qel_imu6_compass_epilogue(s, request);
    }
    rc |= final_step(s);
    return rc;
}

// With the compass requested the chip is woken whatever the state; otherwise state 1 gets back the
// accel cycle the compass branch clears, and the compass is stopped.
int qel_imu6_compass_epilogue(qel_imu6* s, uint16_t request) {
    int rc = 0;
    if (request & IMU6_REQ_COMPASS) {
        // The master needs the chip awake, in every state, 0 included.
        s->pwr_mgmt_1 = static_cast<uint8_t>(s->pwr_mgmt_1 & ~(PWR1_CYCLE | PWR1_SLEEP));
        rc |= write_pwr1(s);
        s->power_flags = static_cast<uint8_t>((s->power_flags | IMU6_PF_AWAKE) & ~IMU6_PF_ACCEL_CYCLE);
        // accel_filter then writes filter value 1, since the accel cycle flag was just cleared.
        s->accel_filter = 1;
        rc |= accel_filter(s);
        qel_sleep_ms(20);
        // Only when every sensor bit in 108 is set off, as after target 0, is the accel switched
        // on.
        if ((s->pwr_mgmt_2 & PWR2_ALL_OFF) == PWR2_ALL_OFF) {
            rc |= pwr2_step(s, PWR2_ACCEL_OFF, 0);
        }
        return rc | qel_imu6_compass_start(s);
    }
    if (s->power_state == 1) {
        s->pwr_mgmt_1 |= PWR1_CYCLE;
        rc |= write_pwr1(s);
        s->power_flags |= IMU6_PF_ACCEL_CYCLE;
        // With the cycle flag set, accel_filter writes the averaging code, not this filter value.
        s->accel_filter = 7;
        rc |= accel_filter(s);
    }
    return rc | qel_imu6_compass_stop(s);
}

// Returns 0 when no offsets are stored. The first call after qel_imu6_store_accel_offsets reads
// the factory registers and derives the low-power and low-noise values once; later calls only
// write the set for the current state.
int qel_imu6_apply_accel_offsets(qel_imu6* s) {
    if (!s->offsets_valid) return 0;
    int rc = -1;
    bool factory_ran = false;
    if (!s->factory_read) {
        const uint8_t regs[3] = {ACCEL_OFFSET_X, ACCEL_OFFSET_Y, ACCEL_OFFSET_Z};
        const int k = largest_axis(s->accel_ofs_ln);
        const int l = s->accel_ofs_ln[k] < 0 ? -2048 : 2048;
        for (int i = 0; i < 3; ++i) {
            uint8_t raw[2] = {0, 0};
            rc = qel_imu6_read_reg(s, regs[i], 2, raw);
            const int f = static_cast<int16_t>(qel_read_u16_be(raw));
            const int add = i == k ? l : 0;
            // The stored offset divided by 8 is subtracted from the factory value and the low bit
            // cleared: f 101 with offset 0 gives 100. On the largest axis the 16384 added at store
            // divides to 2048, which add cancels: offset 16464 and f 100 give -1958, plus 2048 is
            // 90.
            s->accel_reg_lp[i] = static_cast<int16_t>(((f - s->accel_ofs_lp[i] / 8) & 0xFFFE) + add);
            s->accel_reg_ln[i] = static_cast<int16_t>(((f - s->accel_ofs_ln[i] / 8) & 0xFFFE) + add);
        }
        s->factory_read = 1;
        factory_ran = true;
    }
    const int16_t* values = nullptr;
    if (s->power_state == 1 || s->power_state == 4) {
        values = s->accel_reg_lp;
    } else if (s->power_state == 2 || s->power_state == 6) {
        values = s->accel_reg_ln;
    } else {
        return rc;  // -1 when no factory read ran in this call
    }
    // Without a factory read the -1 start value is dropped before the writes.
    if (!factory_ran) rc = 0;
    const uint8_t regs[3] = {ACCEL_OFFSET_X, ACCEL_OFFSET_Y, ACCEL_OFFSET_Z};
    for (int i = 0; i < 3; ++i) {
        uint8_t raw[2];
        put_be16(raw, static_cast<uint16_t>(values[i]));
        rc |= qel_imu6_write(s, regs[i], 2, raw);
    }
    return rc;
}

int qel_imu6_apply_gyro_offsets(qel_imu6* s) {
    if (!s->offsets_valid) return 0;
    const int32_t* values = nullptr;
    if (s->power_state == 3 || s->power_state == 4) {
        values = s->gyro_ofs_lp;
    } else if (s->power_state == 5 || s->power_state == 6) {
        values = s->gyro_ofs_ln;
    } else {
        return -1;
    }
    const uint8_t regs[3] = {GYRO_OFFSET_X, GYRO_OFFSET_Y, GYRO_OFFSET_Z};
    int rc = 0;
    for (int i = 0; i < 3; ++i) {
        uint8_t raw[2];
        // The stored value divided by -4: 400 writes -100, bytes 0xFF 0x9C.
        put_be16(raw, static_cast<uint16_t>(values[i] / -4));
        rc |= qel_imu6_write(s, regs[i], 2, raw);
    }
    return rc;
}

void qel_imu6_store_gyro_offsets(qel_imu6* s, const int32_t in[6]) {
    // An all-zero input leaves the stored offsets as they are. The first three values are low
    // noise, the last three low power, each divided by 500 with truncation: 1250 stores 2, which
    // qel_imu6_read_offsets gives back as 1000.
    if (all_zero(in, 6)) return;
    for (int i = 0; i < 3; ++i) {
        s->gyro_ofs_ln[i] = in[i] / 500;
        s->gyro_ofs_lp[i] = in[3 + i] / 500;
    }
}

void qel_imu6_store_accel_offsets(qel_imu6* s, const int32_t in[6]) {
    if (all_zero(in, 6)) return;
    // The largest axis of the low-noise triple decides where the 16384 goes, in both triples.
    // Example: {40, -8, -4000} gives axis 2 and a low-noise z of -1000 - 16384 = -17384.
    const int k = largest_axis(in);
    const int32_t w = in[k] < 0 ? -16384 : 16384;
    for (int i = 0; i < 3; ++i) {
        s->accel_ofs_ln[i] = in[i] / 4 + (i == k ? w : 0);
        s->accel_ofs_lp[i] = in[3 + i] / 4 + (i == k ? w : 0);
    }
    s->factory_read = 0;  // the register values follow the new offsets
}

void qel_imu6_read_offsets(const qel_imu6* s, int32_t gyro[6], int32_t accel[6]) {
    // All four stored triples zero read back as twelve zeros.
    const bool none = all_zero(s->gyro_ofs_ln, 3) && all_zero(s->gyro_ofs_lp, 3) &&
                      all_zero(s->accel_ofs_ln, 3) && all_zero(s->accel_ofs_lp, 3);
    if (none) {
        for (int i = 0; i < 6; ++i) gyro[i] = accel[i] = 0;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        gyro[i] = s->gyro_ofs_ln[i] * 500;
        gyro[3 + i] = s->gyro_ofs_lp[i] * 500;
    }
    const int k = largest_axis(s->accel_ofs_ln);
    // Undoes the store, times 4 minus 65536 on the largest axis with its sign: -17384 gives -69536
    // + 65536 = -4000.
    const int32_t t = s->accel_ofs_ln[k] < 0 ? -65536 : 65536;
    for (int i = 0; i < 3; ++i) {
        accel[i] = s->accel_ofs_ln[i] * 4 - (i == k ? t : 0);
        accel[3 + i] = s->accel_ofs_lp[i] * 4 - (i == k ? t : 0);
    }
}

namespace {

// Reads the register, applies clear/set, writes it through the build's path; the written value
// goes to *written (left alone when the read failed).
int update_bits_to(qel_imu6* s, uint8_t reg, uint8_t clear, uint8_t set, uint8_t* written) {
    uint8_t value = 0;
    const int rc = qel_imu6_read_reg(s, reg, 1, &value);
    if (rc != 0) return rc;
    *written = static_cast<uint8_t>((value & ~clear) | set);
    return qel_imu6_write_u8(s, reg, *written);
}

}  // namespace

// A nonzero threshold arms wake-on-motion, zero disarms it.
int qel_imu6_set_wom(qel_imu6* s, uint8_t threshold) {
    int rc = 0;
    if (threshold != 0) {
        // The same threshold goes to four consecutive registers starting at WOM_THR_X.
        for (uint8_t reg = WOM_THR_X; reg < WOM_THR_X + 4; ++reg) {
            rc |= qel_imu6_write_u8(s, reg, threshold);
        }
        // Swaps the data-ready interrupt for the WOM one.
        rc |= qel_imu6_update_bits(s, INT_ENABLE, INT_DATA_READY, INT_WOM);
        rc |= qel_imu6_update_bits(s, ACCEL_INTEL_CTRL, 0, INTEL_WOM_ON);
        // The caches follow what is written, so the next awake-path write keeps the chip in
        // the accel cycle instead of restoring a stale 107.
        rc |= update_bits_to(s, PWR_MGMT_1, PWR1_SLEEP, PWR1_CYCLE, &s->pwr_mgmt_1);
        rc |= update_bits_to(s, PWR_MGMT_2, PWR2_ACCEL_OFF, PWR2_GYRO_OFF, &s->pwr_mgmt_2);
        // The flags are replaced, not merged: awake and in accel cycle.
        s->power_flags = IMU6_PF_AWAKE | IMU6_PF_ACCEL_CYCLE;
        s->wom_on = 1;
        return rc;
    }
    // Disarm order: interrupt back to data ready, WOM logic off, accel off, chip asleep; cached
    // state 0 makes the chain rebuild start from the row for state 0.
    rc |= qel_imu6_update_bits(s, INT_ENABLE, INT_WOM, INT_DATA_READY);
    rc |= qel_imu6_update_bits(s, ACCEL_INTEL_CTRL, INTEL_WOM_EN, 0);
    rc |= update_bits_to(s, PWR_MGMT_2, 0, PWR2_ACCEL_OFF, &s->pwr_mgmt_2);
    rc |= update_bits_to(s, PWR_MGMT_1, 0, PWR1_SLEEP, &s->pwr_mgmt_1);
    s->power_flags = 0;
    s->power_state = 0;
    s->wom_on = 0;
    // OIS is left out of the rebuilt request.
    rc |= run_chain(s, request_from_enabled(s, false));
    return rc;
}
