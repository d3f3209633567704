// Sensor enable, output control words, periods, rates and batch mode.
//
// Which outputs are on is kept as the set of enabled motion-processor ids; the counts the rate
// logic needs (pedometer-rate users, header2 users) are derived from that set, so repeating an
// enable or disabling a sensor that was never on changes nothing.
#include <cstring>
#include <initializer_list>

#include "device/errors.h"
#include "device/platform.h"
#include "targets/imu9/imu9.h"
#include "targets/imu9/imu9_regs.h"

using namespace imu9;

namespace {

// qel_imu9_mp_id returns this id for an index outside the table; it is also the table's last
// entry.
constexpr int kUnknownId = 44;
constexpr int ID_ACCEL = 1, ID_MAG = 2, ID_ORIENT = 3, ID_GYRO = 4, ID_GRAVITY = 9, ID_LINACC = 10,
              ID_RV = 11, ID_MAG_UNCAL = 14, ID_GRV = 15, ID_GYRO_UNCAL = 16, ID_SMD = 17,
              ID_STEP_DET = 18, ID_STEP_CNT = 19, ID_GEOMAG = 20, ID_TILT = 41, ID_RAW_ACCEL = 42,
              ID_RAW_GYRO = 43, ID_B2S = 45, ID_PICKUP = 46, ID_BAC = 47;

// Motion-processor id per driver index.
constexpr int kIdOfIndex[QEL_IMU9_INDEX_COUNT] = {
    ID_ACCEL, ID_GYRO, ID_RAW_ACCEL, ID_RAW_GYRO, ID_MAG_UNCAL, ID_GYRO_UNCAL, ID_BAC,
    ID_STEP_DET, ID_STEP_CNT, ID_GRV, ID_RV, ID_GEOMAG, ID_MAG, ID_SMD, ID_PICKUP, ID_TILT,
    ID_GRAVITY, ID_LINACC, ID_ORIENT, ID_B2S, kUnknownId};

// Each row is an id that drives output-control bits. update_outputs ORs the bits of every enabled
// row into out_ctl_1, and only ids with a row get a bit in the enabled mask.
struct BitsRow {
    uint8_t id;
    uint16_t bits;
};
// Output-control bits per id (ids 17 and 41 have a row without bits).
constexpr BitsRow kBits[] = {
    {1, 0x8008}, {2, 0x0028}, {3, 0x0408}, {4, 0x4048}, {9, 0x0808}, {10, 0x8808}, {11, 0x0408},
    {14, 0x2008}, {15, 0x0808}, {16, 0x4008}, {17, 0x0000}, {18, 0x0018}, {19, 0x0010},
    {20, 0x0108}, {41, 0x0000}, {42, 0x8008}, {43, 0x4048}};

// Linear search, returning nullptr for ids without a row. For ids 45, 46 and 47 the on-state is
// kept in b2s_on, pickup_on and bac_on instead of the mask.
const BitsRow* bitsRow(int id) {
    for (const BitsRow& row : kBits) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

bool inSet(int id, std::initializer_list<int> ids) {
    for (int i : ids) {
        if (i == id) return true;
    }
    return false;
}

// enable_id and set_period_id refuse these ids while compass_present is 0.
bool isCompassId(int id) { return inSet(id, {2, 11, 14, 20, 24, 31, 34, 39}); }
bool isEventId(int id) { return inSet(id, {ID_SMD, ID_STEP_DET, ID_STEP_CNT, ID_TILT, ID_B2S, ID_PICKUP, ID_BAC}); }

bool on(const qel_imu9* s, int id) { return qel_imu9_is_enabled(s, id) != 0; }

bool anyOn(const qel_imu9* s, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (on(s, id)) return true;
    }
    return false;
}

// Sets bit id % 32 of word id / 32, so id 42 sets bit 10 of enabled[1]. update_outputs calls it
// only for ids that have a kBits row.
void setMask(qel_imu9* s, int id, bool enable) {
    const uint32_t bit = 1u << (id % 32);
    if (enable) {
        s->enabled[id / 32] |= bit;
    } else {
        s->enabled[id / 32] &= ~bit;
    }
}

uint16_t minPeriod(uint16_t a, uint16_t b) { return a < b ? a : b; }

// The slot an id's period lives in when a kind or group reads it.
uint16_t slotOf(const qel_imu9* s, int id) {
    // Paired or grouped ids share one slot, so a kind's minimum sees the group's period. ID_GYRO
    // and every other id fall back to their own period.
    switch (id) {
    case ID_ACCEL: case ID_RAW_ACCEL: return s->slot_accel;
    case ID_GYRO_UNCAL: case ID_RAW_GYRO: return s->slot_gyro;
    case ID_GRAVITY: case ID_LINACC: case ID_GRV: return s->slot_quat6;
    case ID_ORIENT: case ID_RV: return s->slot_quat9;
    default: return s->own_period[id];
    }
}

// Minimum slot over the enabled ids; QEL_IMU9_NO_PERIOD when none is enabled.
uint16_t minOver(const qel_imu9* s, std::initializer_list<int> ids) {
    // Starting at QEL_IMU9_NO_PERIOD means a list with nothing enabled returns that value, which
    // writeKinds and update_rates test for.
    uint16_t p = QEL_IMU9_NO_PERIOD;
    for (int id : ids) {
        if (on(s, id)) p = minPeriod(p, slotOf(s, id));
    }
    return p;
}

uint16_t minOwn(const qel_imu9* s, std::initializer_list<int> ids) {
    // Unlike minOver, this reads own_period rather than the shared slot, so a group slot is
    // rebuilt from its members' requests and not from its own old value.
    uint16_t p = QEL_IMU9_NO_PERIOD;
    for (int id : ids) {
        if (on(s, id)) p = minPeriod(p, s->own_period[id]);
    }
    return p;
}

void updateGroupSlots(qel_imu9* s, int id) {
    // Example: gravity at 20 ms and the game rotation vector at 10 ms, both on, give slot_quat6 =
    // 10. With none of the three on, the slot takes the changed id's own period.
    if (inSet(id, {ID_GRAVITY, ID_LINACC, ID_GRV})) {
        const uint16_t p = minOwn(s, {ID_GRAVITY, ID_LINACC, ID_GRV});
        s->slot_quat6 = p != QEL_IMU9_NO_PERIOD ? p : s->own_period[id];
    } else if (inSet(id, {ID_ORIENT, ID_RV})) {
        const uint16_t p = minOwn(s, {ID_ORIENT, ID_RV});
        s->slot_quat9 = p != QEL_IMU9_NO_PERIOD ? p : s->own_period[id];
    }
}


// maxBase is the largest sample base the row covers. a, b and flag are written to the
// accelerometer filter words when the base changes.
struct FilterRow {
    uint32_t maxBase;
    uint32_t a, b;
    uint16_t flag;
};
constexpr FilterRow kFilter[] = {
    {5, 0x3D27D27D, 0x02D82D83, 0},   {10, 0x3A492492, 0x05B6DB6E, 0},
    {11, 0x33333333, 0x0CCCCCCD, 1},  {20, 0x34924925, 0x0B6DB6DB, 0},
    {22, 0x33333333, 0x0CCCCCCD, 0},  {75, 0x15555555, 0x2AAAAAAB, 0},
    {225, 0x06666666, 0x3999999A, 0}, {0xFFFFFFFF, 0, 0, 0}};

// Takes the first row whose maxBase is at least base: base 11 takes the row with flag 1, and base
// 12 the row ending at 20. The 0xFFFFFFFF row takes any larger base.
const FilterRow& filterFor(uint32_t base) {
    for (const FilterRow& row : kFilter) {
        if (base <= row.maxBase) return row;
    }
    return kFilter[sizeof kFilter / sizeof kFilter[0] - 1];
}

// Rate words per output kind; 0 = computed but written nowhere.
uint16_t rateWord(int kind) {
    // Kinds without a word, such as 12, still get an effective_period from writeKinds; only the
    // chip write is skipped.
    switch (kind) {
    case 0: return W_RATE_ACCEL;
    case 1: return W_RATE_GYRO;
    case 3: return W_RATE_CPASS_RAW;
    case 5: return W_RATE_QUAT6;
    case 6: return W_RATE_QUAT9;
    case 7: return W_RATE_GEOMAG;
    case 10: return W_RATE_GYRO_CALIB;
    case 11: return W_RATE_CPASS_CALIB;
    default: return 0;
    }
}

uint32_t sampleBase(uint16_t period) { return qel_imu9_sample_base(period); }

// Pedometer or B2S rate from the accelerometer period: the new period and the rate code.
uint16_t eventRate(uint16_t a, uint16_t& code) {
    // The thresholds are on the accelerometer period. a = 5 gives code 3 and returns 1000 / 225 =
    // 4. a = 20 keeps r = 56 and code 0, and returns 17.
    uint32_t r = 56;
    code = 0;
    if (a <= 1) { r = 900; code = 15; }
    else if (a <= 3) { r = 450; code = 7; }
    else if (a <= 7) { r = 225; code = 3; }
    else if (a <= 16) { r = 112; code = 1; }
    return static_cast<uint16_t>(1000 / r);
}

// For each kind, the fastest period among its enabled ids becomes a divider of base. A kind with
// nothing enabled, or a zero base, is left as it is.
int writeKinds(qel_imu9* s, uint32_t base, std::initializer_list<int> kinds) {
    int rc = 0;
    for (int kind : kinds) {
        uint16_t p = QEL_IMU9_NO_PERIOD;
        switch (kind) {
        case 0: p = minOver(s, {ID_ACCEL, ID_RAW_ACCEL, ID_LINACC}); break;
        case 7: p = minOver(s, {ID_GEOMAG}); break;
        case 12: p = minOver(s, {ID_SMD, ID_STEP_DET, ID_STEP_CNT}); break;
        case 1: p = minOver(s, {ID_GYRO_UNCAL, ID_GYRO, ID_RAW_GYRO}); break;
        case 10: p = minOver(s, {ID_GYRO}); break;
        case 5: p = minOver(s, {ID_GRAVITY, ID_GRV, ID_LINACC}); break;
        case 6: p = minOver(s, {ID_ORIENT, ID_RV}); break;
        case 3: p = minOver(s, {ID_MAG_UNCAL}); break;
        case 11: p = minOver(s, {ID_MAG}); break;
        default: break;
        }
        if (p == QEL_IMU9_NO_PERIOD || base == 0) continue;
        // Example: p = 20 and base 11 give 22500 / 11000 = 2, so effective_period is 22 and the
        // chip gets 1. p = 10 gives divider 1 and writes 0.
        uint32_t divider = static_cast<uint32_t>(p) * 1125u / (base * 1000u);
        if (divider < 1) divider = 1;  // 0 would write 0xFFFF
        s->effective_period[kind] = base * divider;
        rc |= qel_imu9_write_rate(s, kind, static_cast<uint16_t>(divider - 1));
    }
    return rc;
}

}  // namespace

// Periods above 200 count as 200, then the value is multiplied by 72 / 64: 5 gives 5, 9 gives 10,
// 10 gives 11, 20 gives 22 and 200 gives 225.
uint32_t qel_imu9_sample_base(uint32_t period_ms) { return ((period_ms < 200 ? period_ms : 200) * 72) >> 6; }

// Bases 10, 11 and 22 have their own gain; every other base gets the default.
uint32_t qel_imu9_accel_gain(uint32_t base) {
    switch (base) {
    case 10: return 30504029;
    case 11: return 0x2000000;
    case 22: return 0x4000000;
    default: return 15252014;
    }
}

// An index out of range maps to kUnknownId instead of reading past kIdOfIndex.
int qel_imu9_mp_id(int index) {
    return index >= 0 && index < QEL_IMU9_INDEX_COUNT ? kIdOfIndex[index] : kUnknownId;
}

// Searches only the indices below QEL_IMU9_INDEX_UNKNOWN. It returns -1 when no index carries the
// id, and the callers here skip that case.
int qel_imu9_index_of_mp_id(int id) {
    for (int i = 0; i < QEL_IMU9_INDEX_UNKNOWN; ++i) {
        if (kIdOfIndex[i] == id) return i;
    }
    return -1;
}

int qel_imu9_is_enabled(const qel_imu9* s, int id) {
    // Ids 45 to 47 report their own flags. Other ids read the mask, and any id outside [0, 64)
    // reads as off.
    switch (id) {
    case ID_B2S: return s->b2s_on != 0;
    case ID_PICKUP: return s->pickup_on != 0;
    case ID_BAC: return s->bac_on != 0;
    default:
        if (id < 0 || id >= 64) return 0;
        return (s->enabled[id / 32] >> (id % 32)) & 1u;
    }
}

// Pickup is not counted here. A nonzero result makes update_rates derive and write the pedometer
// rate.
int qel_imu9_event_users(const qel_imu9* s) {
    int n = 0;
    for (int id : {ID_SMD, ID_STEP_DET, ID_STEP_CNT, ID_B2S, ID_TILT, ID_BAC}) n += on(s, id) ? 1 : 0;
    return n;
}

// A nonzero count sets 0x0008 in out_ctl_1. qel_imu9_fifo_packet_size reads that header bit as
// meaning a header2 word follows the header.
int qel_imu9_header2_users(const qel_imu9* s) {
    int n = 0;
    for (int id : {ID_TILT, ID_B2S, ID_PICKUP, ID_BAC}) n += on(s, id) ? 1 : 0;
    return n;
}

int qel_imu9_write_rate(qel_imu9* s, int kind, uint16_t value) {
    const uint16_t word = rateWord(kind);
    return word != 0 ? qel_imu9_write_word16(s, word, value) : 0;
}

int qel_imu9_set_pwr_mgmt_2(qel_imu9* s, uint8_t needs) {
    // Needs bit 2 clears 0x38, needs bit 1 clears 0x07, 0x40 is always set, and needs bit 8 turns
    // the compass on or off. The register result and the compass result are ORed.
    s->pwr_mgmt_2 = static_cast<uint8_t>(((needs & 2) != 0 ? 0 : 0x38) | ((needs & 1) != 0 ? 0 : 0x07) | 0x40);
    const int rc = qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, s->pwr_mgmt_2);
    return rc | ((needs & 8) != 0 ? qel_imu9_compass_on(s) : qel_imu9_compass_off(s));
}

int qel_imu9_sleep_if_idle(qel_imu9* s) {
    // All-off power bits followed by power_ctrl(1, 0). update_outputs calls this only when no
    // output, SMD or B2S remains on.
    s->pwr_mgmt_2 = PWR2_ALL_OFF;
    int rc = qel_imu9_write_reg_byte(s, REG_PWR_MGMT_2, s->pwr_mgmt_2);
    rc |= qel_imu9_power_ctrl(s, 1, 0);
    return rc;
}

int qel_imu9_update_outputs(qel_imu9* s, int id, int enable) {
    // wasOn is read before the flags and mask change, so the skip flag is set only on an off-to-on
    // change. A repeated enable leaves it alone.
    const bool wasOn = on(s, id);
    int idx = qel_imu9_index_of_mp_id(id);
    if (enable != 0 && !wasOn && idx >= 0) s->skip[idx] = 1;  // 1

    switch (id) {  // 2
    case ID_SMD: s->smd_bits = enable != 0 ? 0x0800 : 0; break;
    case ID_STEP_DET: s->step_bits = enable != 0 ? 0x2000 : 0; break;
    // These flags hold nonzero markers, 32 and 1024, and this file tests them only against zero.
    case ID_B2S: s->b2s_on = enable != 0 ? 32 : 0; break;
    case ID_PICKUP: s->pickup_on = enable != 0 ? 1024 : 0; break;
    case ID_BAC: s->bac_on = enable != 0 ? 1 : 0; break;
    default: break;
    }
    if (bitsRow(id) != nullptr) setMask(s, id, enable != 0);  // 4
    // 3, 5: rebuilt from the enabled set.
    s->out_ctl_1 = qel_imu9_header2_users(s) > 0 ? 0x0008 : 0;
    for (const BitsRow& row : kBits) {
        if (on(s, row.id)) s->out_ctl_1 |= row.bits;
    }
    // 6: activity recognition and tilt share the activity part.
    if (on(s, ID_BAC) || on(s, ID_TILT)) {
        s->activity_or_tilt = 128;
        s->out_ctl_2 |= 0x0080;
    } else {
        s->activity_or_tilt = 0;
        s->out_ctl_2 &= static_cast<uint16_t>(~0x0080);
    }

    int rc = qel_imu9_write_word16(s, W_OUT_CTL_1, s->out_ctl_1);  // 7
    rc |= qel_imu9_write_word16(s, W_DATA_INT_CTL, s->out_ctl_1 | (s->b2s_on != 0 ? 0x8008 : 0));

    // Only the four derived bits are cleared. The 0x0080 activity bit set just above and the
    // 0x0100 batch bit from set_batch_mode carry over.
    uint16_t ctl2 = s->out_ctl_2 & static_cast<uint16_t>(~(0x4000 | 0x2000 | 0x1000 | 0x0400));  // 8
    if ((s->out_ctl_1 & 0x8000) != 0) ctl2 |= 0x4000;
    if ((s->out_ctl_1 & (0x0040 | 0x4000)) != 0) ctl2 |= 0x2000;
    if ((s->out_ctl_1 & (0x0020 | 0x2000 | 0x0400 | 0x0100)) != 0) ctl2 |= 0x1000;
    if (s->pickup_on != 0) ctl2 |= 0x0400;
    s->out_ctl_2 = ctl2;
    uint16_t event = 0;
    bool feature272 = false;
    if (s->b2s_on != 0) {
        event = 0xC004;
        feature272 = true;
    }
    rc |= qel_imu9_write_word16(s, W_OUT_CTL_2, s->out_ctl_2);

    uint8_t needs = 0;  // 9
    // Each of the three needs bits collects a fixed list of ids. set_pwr_mgmt_2 turns them into
    // power bits, and the same value is written to W_SENSORS_NEEDED.
    if (anyOn(s, {3, 4, 9, 10, 11, 15, 16, 43})) needs |= 1;
    if (anyOn(s, {1, 3, 9, 10, 11, 15, 17, 18, 19, 20, 41, 42}) || s->pickup_on != 0 || s->b2s_on != 0 ||
        s->activity_or_tilt != 0) {
        needs |= 2;
    }
    if (anyOn(s, {2, 3, 11, 14, 20})) {
        needs |= 8;
        event |= 0x0080;
    }
    if ((needs & 1) != 0) event |= 0x0100;
    if ((needs & 2) != 0) event |= 0x0200;
    event |= s->smd_bits | s->step_bits;
    if ((s->out_ctl_1 & 0x0400) != 0) event |= 0x0040;
    // Any of the header bits 0x0017, the SMD event bit or the activity bit turns feature272 on, as
    // B2S already did above.
    if ((s->out_ctl_1 & 0x0017) != 0 || (event & 0x0800) != 0 || (s->out_ctl_2 & 0x0080) != 0) {
        feature272 = true;
        event |= 0xC000;
    }
    if ((s->out_ctl_2 & 0x0400) != 0) event |= 0x0010;
    rc |= qel_imu9_write_word32(s, W_FEATURE_272, feature272 ? 0x40000000u : 0u);
    rc |= qel_imu9_write_word16(s, W_MOTION_EVENT_CTL, event | ((s->out_ctl_1 & 0x0100) != 0 ? 0x0008 : 0));

    // The group slot is refreshed before update_rates, so the periods of the new enabled set are
    // the ones turned into rates.
    updateGroupSlots(s, id);  // 10
    rc |= qel_imu9_update_rates(s);  // 11
    rc |= qel_imu9_set_gyro_scale(s, s->gyro_div, s->gyro_fsr);

    // With no output bits, no SMD and no B2S on, sleep_when_idle makes the next enable_id wake the
    // chip before it changes outputs.
    if (s->out_ctl_1 == 0 && !on(s, ID_SMD) && s->b2s_on == 0) {  // 12
        s->sleep_when_idle = 1;
        rc |= qel_imu9_sleep_if_idle(s);
    }
    rc |= qel_imu9_set_pwr_mgmt_2(s, needs);  // 13
    rc |= qel_imu9_write_word16(s, W_SENSORS_NEEDED, needs);  // 14

    if (id == ID_STEP_CNT && enable != 0) {  // 15
        uint8_t b[4] = {};
        const int read = qel_imu9_read_mem(s, W_STEP_COUNT, 4, b);
        rc |= read;
        // step_base is set so that the chip's count at enable, minus step_base, equals step_last.
        if (read == 0) s->step_base = static_cast<int32_t>(qel_read_u32_be(b)) - s->step_last;
    }
    return rc;
}

int qel_imu9_enable_id(qel_imu9* s, int id, int enable) {
    // lp_hold and lp_resume bracket the wake and the output update. Return codes are ORed, so any
    // failing step gives a nonzero result.
    if (isCompassId(id) && s->compass_present == 0) return QEL_ERROR_UNSPECIFIED;
    qel_imu9_lp_hold(s);
    int rc = 0;
    if (s->sleep_when_idle != 0) {
        s->sleep_when_idle = 0;
        rc |= qel_imu9_wake_chip(s);
    }
    rc |= qel_imu9_update_outputs(s, id, enable);
    rc |= qel_imu9_lp_resume(s);
    return rc;
}

int qel_imu9_enable(qel_imu9* s, int index, int enable) {
    const int id = qel_imu9_mp_id(index);
    // wasOn is read before enable_id changes the enabled set; newSeries below depends on the state
    // before the call.
    const bool wasOn = on(s, id);
    const int rc = qel_imu9_enable_id(s, id, enable);
    // A disable ends the output's series and an enable of an output that was off starts a new one:
    // its first samples are dated back from now, whatever its last time became while it was off (a
    // FIFO failure restarts every periodic output's time, and a part it shares with outputs still
    // on moves it). Repeating an enable keeps a running series' dates. An event output is dated at
    // the poll that reports it and keeps its last poll's time.
    const bool newSeries = enable == 0 || (!wasOn && !isEventId(id));
    if (newSeries && index >= 0 && index < QEL_IMU9_INDEX_COUNT) s->last_ts[index] = 0;
    return rc != 0 ? QEL_ERROR_UNSPECIFIED : 0;
}

int qel_imu9_set_period_id(qel_imu9* s, int id, uint32_t ms) {
    if (isCompassId(id) && s->compass_present == 0) return QEL_ERROR_UNSPECIFIED;
    if (id < 0 || id >= QEL_IMU9_MP_ID_COUNT) return QEL_ERROR_INVALID_ARGUMENTS;
    // Event ids always run at 18 ms, whatever the caller asks, and the limits below still apply.
    if (isEventId(id)) ms = 18;
    qel_imu9_lp_hold(s);
    // The request is clamped to the id's limits from reset_defaults: 2 ms on the accelerometer
    // becomes 5, and 30 ms on gravity becomes 20.
    if (ms < s->limit_min[id]) ms = s->limit_min[id];
    if (ms > s->limit_max[id]) ms = s->limit_max[id];
    const uint16_t p = static_cast<uint16_t>(ms);
    s->own_period[id] = p;
    switch (id) {
    case ID_ACCEL: case ID_RAW_ACCEL: {
        const int other = id == ID_ACCEL ? ID_RAW_ACCEL : ID_ACCEL;
        // With both accel ids on, the slot is the faster of the two; otherwise the slot follows
        // the new request alone.
        s->slot_accel = on(s, id) && on(s, other) ? minPeriod(s->own_period[id], s->own_period[other]) : p;
        break;
    }
    case ID_GYRO_UNCAL: case ID_RAW_GYRO: {
        const int other = id == ID_GYRO_UNCAL ? ID_RAW_GYRO : ID_GYRO_UNCAL;
        s->slot_gyro = on(s, id) && on(s, other) ? minPeriod(s->own_period[id], s->own_period[other]) : p;
        break;
    }
    default:
        updateGroupSlots(s, id);
        break;
    }
    int rc = qel_imu9_update_rates(s);
    rc |= qel_imu9_set_gyro_scale(s, s->gyro_div, s->gyro_fsr);
    rc |= qel_imu9_lp_resume(s);
    return rc;
}

int qel_imu9_set_period(qel_imu9* s, int index, uint32_t ms) {
    const int rc = qel_imu9_set_period_id(s, qel_imu9_mp_id(index), ms);
    if (rc != 0) return QEL_ERROR_UNSPECIFIED;
    // The period in force after clamping and forcing. The timestamps go on from the last
    // delivered sample: back-dating at the new period could stamp samples before it.
    if (index >= 0 && index < QEL_IMU9_INDEX_COUNT) {
        // Example: 2 ms asked for the accelerometer is stored as 5, so period_us becomes 5000.
        s->period_us[index] = static_cast<uint64_t>(s->own_period[qel_imu9_mp_id(index)]) * 1000u;
    }
    return 0;
}

int qel_imu9_set_compass_odr(qel_imu9* s, uint32_t base, uint32_t* rate) {
    // e ends as floor(log2(base)), raised to at least 4. Base 22 gives e = 4 and rate 16; base 225
    // gives e = 7 and rate 128; any base under 16, 0 included, gives rate 16.
    uint32_t e = 0;
    while (e < 31 && (2u << e) <= base) ++e;  // floor(log2(base))
    if (e < 4) e = 4;
    *rate = 1u << e;
    return qel_imu9_write_reg_byte(s, REG_I2C_MASTER_ODR, static_cast<uint8_t>(e));
}

// Rates flow from the enabled set in order: group periods, one common fastest period, event
// overrides of the accelerometer period, then a sample base written per group and divided per kind
// by writeKinds.
int qel_imu9_update_rates(qel_imu9* s) {
    int rc = 0;
    // 1. Group periods.
    uint16_t a = minOver(s, {ID_ACCEL, ID_GEOMAG, ID_SMD, ID_STEP_DET, ID_STEP_CNT, ID_TILT, ID_GRAVITY,
                             ID_LINACC, ID_GRV, ID_ORIENT, ID_RV, ID_BAC, ID_PICKUP, ID_B2S});
    if (on(s, ID_RAW_ACCEL)) a = minPeriod(a, s->slot_accel);
    // Geomag or the rotation vector caps the accelerometer period at 5 ms. The rotation vector
    // also caps the gyroscope at 5 and the compass at 28, and geomag caps the compass at 15.
    if (on(s, ID_GEOMAG) || on(s, ID_RV)) a = minPeriod(a, 5);
    uint16_t g = minOver(s, {ID_GYRO_UNCAL, ID_RAW_GYRO, ID_GYRO, ID_GRAVITY, ID_LINACC, ID_GRV, ID_ORIENT, ID_RV});
    if (on(s, ID_RV)) g = minPeriod(g, 5);
    uint16_t m = minOver(s, {ID_MAG_UNCAL, ID_MAG, ID_GEOMAG, ID_ORIENT, ID_RV});
    if (on(s, ID_GEOMAG)) m = minPeriod(m, 15);
    if (on(s, ID_RV)) m = minPeriod(m, 28);

    // 2. Low noise while the chip runs at 1 ms.
    const uint16_t c = minPeriod(minPeriod(a, g), m);
    // low_noise_forced records the state, so 0x40 is written on entering it and 0x70 only once on
    // leaving it.
    if (c == 1 && s->lp_mode == 1) {
        s->low_noise_forced = 1;
        rc |= qel_imu9_write_reg_byte(s, REG_LP_CONFIG, 0x40);
    } else if (s->low_noise_forced != 0) {
        s->low_noise_forced = 0;
        rc |= qel_imu9_write_reg_byte(s, REG_LP_CONFIG, 0x70);
    }
    // 3. Every active group runs at the fastest period.
    if (a != QEL_IMU9_NO_PERIOD) a = c;
    // Example: accelerometer at 20 and gyroscope at 10 both run at 10, which is base 11. The
    // per-kind dividers then bring each output back to its own period.
    if (g != QEL_IMU9_NO_PERIOD) g = c;
    if (m != QEL_IMU9_NO_PERIOD) m = c;

    // 4, 5. Pedometer and B2S rates (their own dividers are computed nowhere further).
    uint16_t code = 0;
    if (qel_imu9_event_users(s) > 0) {
        // Event users replace a with the eventRate period. With B2S also on, the second call takes
        // that result as its input.
        a = eventRate(a, code);
        rc |= qel_imu9_write_word16(s, W_PEDOMETER_RATE, code);
    }
    if (s->b2s_on != 0) {
        a = eventRate(a, code);
        rc |= qel_imu9_write_word16(s, W_B2S_RATE, code);
    }

    // 6. Accelerometer sample rate.
    uint32_t base = 0;
    if (a != QEL_IMU9_NO_PERIOD) {
        base = sampleBase(a);
        // chip_div_accel caches the base last written, so gain, filter and divider are written
        // only when it changes. reset_defaults zeroes it to force the first write.
        if (base != s->chip_div_accel) {
            rc |= qel_imu9_write_word32(s, W_ACCEL_GAIN, qel_imu9_accel_gain(base));
            const FilterRow& f = filterFor(base);
            rc |= qel_imu9_write_word32(s, W_ACCEL_FILTER_A, f.a);
            rc |= qel_imu9_write_word32(s, W_ACCEL_FILTER_B, f.b);
            rc |= qel_imu9_write_word16(s, W_ACCEL_FILTER_FLAG, f.flag);
            // The divider register holds base − 1, so base 11 writes 10.
            s->accel_div = static_cast<uint16_t>(base - 1);
            uint8_t b[2];
            rc |= qel_imu9_write_reg(s, REG_ACCEL_DIV, 2, qel_write_u16_be(s->accel_div, b));
            s->chip_div_accel = static_cast<uint16_t>(base);
        }
        rc |= writeKinds(s, base, {0, 7, 12});
    }
    // 7. Gyroscope sample rate.
    if (g != QEL_IMU9_NO_PERIOD) {
        base = sampleBase(g);
        if (base != s->chip_div_gyro) {
            s->gyro_div = static_cast<uint8_t>(base - 1);
            rc |= qel_imu9_write_reg_byte(s, REG_GYRO_DIV, s->gyro_div);
            s->chip_div_gyro = static_cast<uint16_t>(base);
        }
        rc |= writeKinds(s, base, {1, 10, 5, 6});
    }
    // 8. Compass: the base computed last (the gyroscope's, else the accelerometer's).
    if (m != QEL_IMU9_NO_PERIOD) {
        // With neither accel nor gyro active, base is still 0, so the compass derives its own
        // base; otherwise it uses the last base computed. Example: m = 20 alone gives base 22 and
        // rate 16, and the compass kinds are divided from 16.
        const bool alone = a == QEL_IMU9_NO_PERIOD && g == QEL_IMU9_NO_PERIOD;
        if (alone) base = sampleBase(c) & 0xFF;
        uint32_t rate = 0;
        rc |= qel_imu9_set_compass_odr(s, base, &rate);
        s->compass_rate = rate;
        if (alone) base = rate;
        rc |= writeKinds(s, base, {3, 11});
    }
    return rc;
}

int qel_imu9_batch_config(qel_imu9* s, uint32_t timeout_ms) {
    uint32_t threshold = 0;
    uint16_t reference = 0;
    // The first matching group decides, in this order: gyro-related bits, then accelerometer, then
    // compass, with reference recording 1, 2 or 8. If no bit matches, the call fails.
    if ((s->out_ctl_1 & (0x0040 | 0x4C00)) != 0) {
        if (timeout_ms < s->limit_min[ID_GYRO]) return QEL_ERROR_UNSPECIFIED;
        // Example: gyro_div 10 and a 1000 ms timeout give (1125 / 11) = 102, then 102 × 1000 /
        // 1000 = 102.
        threshold = timeout_ms * (1125u / (s->gyro_div + 1u)) / 1000u;
        reference = 1;
    } else if ((s->out_ctl_1 & 0x8100) != 0) {
        if (timeout_ms < s->limit_min[ID_ACCEL]) return QEL_ERROR_UNSPECIFIED;
        threshold = timeout_ms * (1125u / (s->accel_div + 1u)) / 1000u;
        reference = 2;
    } else if ((s->out_ctl_1 & (0x2000 | 0x0020)) != 0) {
        if (timeout_ms < s->limit_min[ID_MAG] || s->compass_rate == 0) return QEL_ERROR_UNSPECIFIED;
        // A compass_rate of 0 is refused here, before it is used as a divisor.
        threshold = (1125u / s->compass_rate) * timeout_ms / 1000u;
        reference = 8;
    } else {
        return QEL_ERROR_UNSPECIFIED;
    }
    int rc = qel_imu9_write_word32(s, W_BATCH_432, 0);
    rc |= qel_imu9_write_word32(s, W_BATCH_THRESHOLD, threshold);
    rc |= qel_imu9_write_word16(s, W_BATCH_REFERENCE, reference);
    return rc;
}

int qel_imu9_set_batch_mode(qel_imu9* s, int on) {
    if (on != 0) {
        s->out_ctl_2 |= 0x0100;
    } else {
        s->out_ctl_2 &= static_cast<uint16_t>(~0x0100);
    }
    // batch_on follows the request whatever the write returns; the return code carries the write's
    // result to the caller.
    const int rc = qel_imu9_write_word16(s, W_OUT_CTL_2, s->out_ctl_2);
    s->batch_on = on != 0 ? 1 : 0;
    return rc;
}

int qel_imu9_set_batch_timeout(qel_imu9* s, uint32_t timeout_ms) {
    // A refused or failing config turns batch mode off; a successful one turns it on.
    return qel_imu9_set_batch_mode(s, qel_imu9_batch_config(s, timeout_ms) == 0 ? 1 : 0);
}

void qel_imu9_reset_defaults(qel_imu9* s) {
    for (int id = 0; id < QEL_IMU9_MP_ID_COUNT; ++id) {
        // Event ids default to 18 ms, the value set_period_id forces on them, and every other id
        // to 200 ms.
        s->own_period[id] = isEventId(id) ? 18 : 200;
        if (inSet(id, {2, 14, 24, 34})) {
            s->limit_min[id] = 14;
            s->limit_max[id] = 1000;
        } else if (inSet(id, {3, 9, 10, 11, 15, 25, 29, 30, 31, 35})) {
            s->limit_min[id] = 5;
            s->limit_max[id] = 20;
        } else {
            s->limit_min[id] = 5;
            s->limit_max[id] = 1000;
        }
    }
    // 200 matches the default own periods, so no slot starts faster than its members.
    s->slot_accel = s->slot_gyro = s->slot_quat6 = s->slot_quat9 = 200;
    s->smd_bits = s->step_bits = 0;
    s->b2s_on = 0;
    s->batch_on = 0;
    // Zeroed caches make the next update_rates write the accel gain, the filter and both dividers.
    s->chip_div_accel = s->chip_div_gyro = 0;
    s->sleep_when_idle = 1;
    qel_imu9_reset_bank_cache(s);
    std::memset(s->last_ts, 0, sizeof s->last_ts);
    std::memset(s->step_us, 0, sizeof s->step_us);
    for (int index = 0; index < QEL_IMU9_INDEX_COUNT; ++index) {
        // Example: the 200 ms defaults give 200000 µs, and event indices get 18000.
        s->period_us[index] = static_cast<uint64_t>(s->own_period[qel_imu9_mp_id(index)]) * 1000u;
    }
    s->gyro_acc = 0;
    s->gyro_acc_changed = 0;
}
