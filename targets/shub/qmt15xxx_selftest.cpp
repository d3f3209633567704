// The 6-axis IMU inside the qmt15205 hub: register access through an access script the hub runs
// from its SRAM, the bias measurement from the IMU's FIFO, and the factory self-test criteria.
// Also the hub's oscillator counter.
#include <cstring>

#include "device/errors.h"
#include "device/platform.h"
#include "device/qel_msg.h"
#include "device/self_test_trim.h"
#include "targets/shub/qmt15xxx.h"

namespace {

// Hub memory address of the oscillator counter. qel_qmt15xxx_read_osc_counter reads four
// little-endian bytes here and returns their bitwise complement.
constexpr uint32_t kOscCounter = 0x50020004;
// Both script runners write the whole script image here before starting the engine, so
// kScriptPointer has to name the same address.
constexpr uint32_t kScriptAddress = 0x2000E800;
// Only three bytes are sent, so bits 16 to 23 of kScriptAddress are not carried. For 0x2000E800
// they are zero, which gives 0x20, then 0xE8 0x00.
constexpr uint8_t kScriptPointer[3] = {0x20, 0xE8, 0x00};  // top byte, then the low 16 bits
// Scripts are always sent at this full size. The bytes after kScriptEnd stay zero from the array
// initializers.
constexpr uint32_t kScriptSize = 32;
// Most data bytes one script carries. A longer write is refused with QEL_ERROR_WRONG_SIZE, and a
// longer read is split into chunks of at most 16.
constexpr int kScriptMaxBytes = 16;
// A write script is kScriptStart, (n - 1) | kScriptWrite, register, n data bytes, kScriptEnd. A
// read script is kScriptStart, (m - 1) | kScriptRead, register, kScriptReadArg, kScriptEnd. The
// count goes in as n - 1, so 1 byte gives 0x10 and 16 bytes give 0x1F for a write; a read gives
// 0x20 and 0x2F.
constexpr uint8_t kScriptStart = 0x30;
constexpr uint8_t kScriptWrite = 0x10;
constexpr uint8_t kScriptRead = 0x20;
constexpr uint8_t kScriptEnd = 0xB7;
constexpr uint8_t kScriptReadArg = 0x80;

// Writing 1 here starts the script the pointer names; both runners sleep 1 ms after this write.
constexpr uint8_t kRegScriptRun = 4;
// A read script's result bytes are read from here, n at a time.
constexpr uint8_t kRegScriptResult = 42;
// Both runners set its kScriptEnable bit before each run and clear it after.
constexpr uint8_t kRegScriptCtrl = 160;
// Takes the three bytes of kScriptPointer.
constexpr uint8_t kRegScriptPtr = 185;
constexpr uint8_t kScriptEnable = 0x80;
// run_self_test clears these bits of QEL_QMT15XXX_REG_M0_CTRL before its first IMU write, and does
// nothing more if that fails.
constexpr uint8_t kM0Bits = 0x0C;  // bits 2 and 3 of register 2

// Registers of the embedded IMU.
constexpr uint8_t kImuGyroTrim = 0;
// readTrim reads three accel codes through one read script starting here; kImuGyroTrim is the
// start for the gyro.
constexpr uint8_t kImuAccelTrim = 13;
constexpr uint8_t kImuConfig = 26;
constexpr uint8_t kImuGyroConfig = 27;
constexpr uint8_t kImuAccelConfig = 28;
constexpr uint8_t kImuAccelConfig2 = 29;
constexpr uint8_t kImuRateDiv = 25;
constexpr uint8_t kImuFifoPulse = 35;
constexpr uint8_t kImuIntEnable = 56;
constexpr uint8_t kImuUserCtrl = 106;
constexpr uint8_t kImuPower1 = 107;
constexpr uint8_t kImuPower2 = 108;
// Two bytes, read big-endian, giving the FIFO's byte count; measure_bias divides it by
// kRecordSize.
constexpr uint8_t kImuFifoCount = 114;
constexpr uint8_t kImuFifoData = 116;
// One FIFO record is six big-endian 16-bit values. measure_bias sums the first three as accel and
// the last three as gyro.
constexpr uint8_t kRecordSize = 12;

// Records averaged per measurement. Reading stops at exactly this many, and any extra records are
// left in the FIFO.
constexpr int kBiasRecords = 200;
// Each poll round that ends short of kBiasRecords takes kBiasBudgetStep off this. So at most 4000
// / 10 = 400 rounds, each with a 10 ms FIFO window, run before measure_bias fails.
constexpr int kBiasBudget = 4000;
constexpr int kBiasBudgetStep = 10;
// Averages are multiplied by this, so biases and all criteria below are in thousandths of a raw
// count: 3686000 is 3686 counts.
constexpr int32_t kScale = 1000;

// Accel criterion A: each ratio of self-test shift to trim value must lie strictly between 500 and
// 1500.
constexpr uint32_t kAccelRatioMin = 500, kAccelRatioMax = 1500;
// Accel criterion B, used when any trim code is zero: each absolute shift must lie within 3686000
// to 11059000, both ends allowed.
constexpr uint32_t kAccelShiftMin = 3686000, kAccelShiftMax = 11059000;
// Gyro criterion A: each ratio must be at least 500.
constexpr uint32_t kGyroRatioMin = 500;
// Gyro criterion B: each difference, taken as unsigned, must be at least this.
constexpr uint32_t kGyroShiftMin = 7864000;
// Gyro criterion C: each axis's absolute regular bias must be at most this, 2621 raw counts.
constexpr int32_t kGyroBiasMax = 2621000;

// Runs a read script written at the script address; `out` takes `n` result bytes. Any failed
// step fails the round.
int runReadScript(qel_qmt15xxx_state* s, const uint8_t script[kScriptSize], uint8_t* out, uint32_t n) {
    // The script image, pointer and engine enable are written in this order; a failure in any of
    // them returns before the run is started.
    int rc = qel_qmt15xxx_write_mem(s, kScriptAddress, script, kScriptSize);
    if (rc == 0) rc = qel_qmt15xxx_write_reg(s, 0, kRegScriptPtr, kScriptPointer, sizeof kScriptPointer);
    if (rc == 0) rc = qel_qmt15xxx_set_reg_bits(s, 0, kRegScriptCtrl, kScriptEnable);
    if (rc != 0) return QEL_ERROR_UNSPECIFIED;
    const uint8_t run = 1;
    // The result is read only when the start write succeeded, and the 1 ms sleep happens either
    // way.
    rc = qel_qmt15xxx_write_reg(s, 0, kRegScriptRun, &run, 1);
    qel_sleep_ms(1);
    if (rc == 0) rc = qel_qmt15xxx_read_reg(s, 0, kRegScriptResult, out, n);
    // The script engine is switched off again whatever the run gave.
    const int off = qel_qmt15xxx_clear_reg_bits(s, 0, kRegScriptCtrl, kScriptEnable);
    // Both the run-and-read and the disable step have to succeed for 0.
    return rc == 0 && off == 0 ? 0 : QEL_ERROR_UNSPECIFIED;
}

// Runs a write script: every step is made whatever the earlier ones gave, and only switching the
// script engine off again decides the result.
int runWriteScript(qel_qmt15xxx_state* s, const uint8_t script[kScriptSize]) {
    qel_qmt15xxx_write_mem(s, kScriptAddress, script, kScriptSize);
    qel_qmt15xxx_write_reg(s, 0, kRegScriptPtr, kScriptPointer, sizeof kScriptPointer);
    qel_qmt15xxx_set_reg_bits(s, 0, kRegScriptCtrl, kScriptEnable);
    const uint8_t run = 1;
    qel_qmt15xxx_write_reg(s, 0, kRegScriptRun, &run, 1);
    // Nothing is read back, so this runner cannot tell whether the register write itself took
    // effect.
    qel_sleep_ms(1);
    return qel_qmt15xxx_clear_reg_bits(s, 0, kRegScriptCtrl, kScriptEnable) == 0 ? 0 : QEL_ERROR_UNSPECIFIED;
}

// Every single-register IMU write costs one whole script round, its 1 ms sleep included.
int imuWrite(qel_qmt15xxx_state* s, uint8_t reg, uint8_t v) { return qel_qmt15xxx_write_mems_reg(s, reg, &v, 1); }

// Signed big-endian: bytes 0xFF 0x38 give -200. A FIFO count of 0x8000 or more also comes out
// negative, so that round takes no record.
int32_t be16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); }

// The difference is taken in 64 bits, so absDiff(INT32_MIN, 0) gives 2147483648 without signed
// overflow.
uint32_t absDiff(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return static_cast<uint32_t>(d < 0 ? -d : d);
}

// Codes of three axes and their trim values, logged as "self_test <what> shift_code/st_shift_prod".
bool readTrim(qel_qmt15xxx_state* s, uint8_t reg, const char* what, uint32_t prod[3], bool* allSet) {
    uint8_t codes[3] = {};
    // On a failed read, prod and *allSet are left untouched, and the caller fails its check.
    if (qel_qmt15xxx_read_mems_reg(s, reg, codes, 3) != 0) return false;
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test %s shift_code - %02x %02x %02x", what, codes[0], codes[1], codes[2]);
    *allSet = true;
    for (int i = 0; i < 3; ++i) {
        // A zero code clears *allSet, which switches the caller from the ratio criterion to the
        // absolute-shift one. Every code still gets its trim value.
        prod[i] = qel_self_test_trim_value(codes[i]);
        *allSet = *allSet && codes[i] != 0;
    }
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test %s st_shift_prod - %+d %+d %+d", what, static_cast<int>(prod[0]),
            static_cast<int>(prod[1]), static_cast<int>(prod[2]));
    return true;
}

}  // namespace

// *out is written only on success. Raw bytes F0 FF FF FF read as 0xFFFFFFF0 and come out as 15.
int qel_qmt15xxx_read_osc_counter(qel_qmt15xxx_state* s, uint32_t* out) {
    uint8_t b[4];
    const int rc = qel_qmt15xxx_read_mem(s, kOscCounter, b, 4);
    if (rc == 0) *out = ~qel_read_u32_le(b);
    return rc;
}

int qel_qmt15xxx_write_mems_reg(qel_qmt15xxx_state* s, uint8_t reg, const uint8_t* data, int n) {
    // More than kScriptMaxBytes is refused before any bus traffic. A zero or negative n succeeds
    // with nothing sent.
    if (n > kScriptMaxBytes) return QEL_ERROR_WRONG_SIZE;
    if (n <= 0) return 0;
    // For n = 2 at register 107, the image starts 0x30, 0x11, 107, d0, d1, 0xB7, and the rest of
    // the 32 bytes are zero.
    uint8_t script[kScriptSize] = {kScriptStart, static_cast<uint8_t>((n - 1) | kScriptWrite), reg};
    std::memcpy(script + 3, data, static_cast<size_t>(n));
    script[3 + n] = kScriptEnd;
    return runWriteScript(s, script);
}

// Reads n bytes in chunks of at most 16, each through its own script round naming the same
// register reg: n = 20 takes 16 bytes, then 4. An n of zero or less returns 0 without traffic.
int qel_qmt15xxx_read_mems_reg(qel_qmt15xxx_state* s, uint8_t reg, uint8_t* out, int n) {
    for (int done = 0; done < n;) {
        const int m = n - done < kScriptMaxBytes ? n - done : kScriptMaxBytes;
        const uint8_t script[kScriptSize] = {kScriptStart, static_cast<uint8_t>((m - 1) | kScriptRead), reg,
                                             kScriptReadArg, kScriptEnd};
        const int rc = runReadScript(s, script, out + done, static_cast<uint32_t>(m));
        // The first failed chunk ends the read, but the bytes of earlier chunks are already in
        // out.
        if (rc != 0) return rc;
        done += m;
    }
    return 0;
}

// Configures the IMU, enables its FIFO, then polls until kBiasRecords records are summed. It
// returns each axis's average scaled by kScale. Any failed step zeroes all six outputs and returns
// QEL_ERROR_UNSPECIFIED.
int qel_qmt15xxx_measure_bias(qel_qmt15xxx_state* s, uint8_t st_bits, int32_t accel[3], int32_t gyro[3]) {
    int64_t sums[6] = {};
    auto fail = [&]() {
        for (int i = 0; i < 3; ++i) accel[i] = gyro[i] = 0;
        return QEL_ERROR_UNSPECIFIED;
    };
    // Written in this order, one script round each; the first failure ends the measurement.
    const uint8_t setup[][2] = {{kImuIntEnable, 0}, {kImuFifoPulse, 0}, {kImuUserCtrl, 0}, {kImuUserCtrl, 0x04},
                                {kImuConfig, 2},    {kImuAccelConfig2, 0x42}, {kImuRateDiv, 0}};
    for (const auto& w : setup) {
        if (imuWrite(s, w[0], w[1]) != 0) return fail();
    }
    qel_sleep_ms(50);
    // The same st_bits go to both the gyro and the accel configuration register; 0 gives the
    // regular measurement.
    if (imuWrite(s, kImuGyroConfig, st_bits) != 0 || imuWrite(s, kImuAccelConfig, st_bits) != 0) return fail();
    // The extra 30 ms is taken only when self-test bits are set.
    if (st_bits != 0) qel_sleep_ms(30);
    if (imuWrite(s, kImuUserCtrl, 0x40) != 0) return fail();

    int records = 0;
    for (int budget = kBiasBudget; records < kBiasRecords;) {
        // Each round writes 0x78 to kImuFifoPulse, waits 10 ms and writes 0, then reads the FIFO
        // count.
        if (imuWrite(s, kImuFifoPulse, 0x78) != 0) return fail();
        qel_sleep_ms(10);
        if (imuWrite(s, kImuFifoPulse, 0) != 0) return fail();
        uint8_t count[2];
        if (qel_qmt15xxx_read_mems_reg(s, kImuFifoCount, count, 2) != 0) return fail();
        // Whole records only: a count of 30 gives 2, and the other 6 bytes stay for a later round.
        const int available = be16(count) / kRecordSize;
        // records advances with i, so a round stops at kBiasRecords even when more records are
        // available.
        for (int i = 0; i < available && records < kBiasRecords; ++i, ++records) {
            uint8_t r[kRecordSize];
            if (qel_qmt15xxx_read_mems_reg(s, kImuFifoData, r, kRecordSize) != 0) return fail();
            for (int k = 0; k < 6; ++k) sums[k] += be16(r + 2 * k);
        }
        if (records >= kBiasRecords) break;
        // Only rounds short of kBiasRecords use budget, and the round that brings it to 0 fails.
        budget -= kBiasBudgetStep;
        if (budget <= 0) return fail();
    }
    for (int i = 0; i < 3; ++i) {
        // The sum is divided before scaling, so the result is truncated to a whole count. A sum of
        // 250 over 200 records gives 1000, and -250 gives -1000. records is always kBiasRecords
        // here, never 0.
        accel[i] = static_cast<int32_t>(sums[i] / records * kScale);
        gyro[i] = static_cast<int32_t>(sums[3 + i] / records * kScale);
    }
    return 0;
}

int qel_qmt15xxx_check_accel_self_test(qel_qmt15xxx_state* s, const int32_t regular[3], const int32_t self_test[3]) {
    uint32_t prod[3];
    bool allSet = false;
    // A failed trim read fails the check before any criterion is tried.
    if (!readTrim(s, kImuAccelTrim, "accel", prod, &allSet)) return QEL_ERROR_UNSPECIFIED;
    int32_t diff[3];
    uint32_t ratio[3] = {};
    int result = 0;
    for (int i = 0; i < 3; ++i) {
        // The subtraction runs in unsigned arithmetic so a wrap cannot overflow a signed int; the
        // result is then viewed as signed again.
        diff[i] = static_cast<int32_t>(static_cast<uint32_t>(self_test[i]) - static_cast<uint32_t>(regular[i]));
        // The ratio divides the difference viewed as unsigned: a shift of 600000 with a trim value
        // of 1000 gives 600, inside criterion A. A zero trim value leaves the ratio at 0.
        if (prod[i] != 0) ratio[i] = static_cast<uint32_t>(diff[i]) / prod[i];
    }
    // All three codes set chooses criterion A, and any zero code chooses B. result can only move
    // from 0 to the error.
    if (allSet) {
        for (int i = 0; i < 3; ++i) {
            if (!(ratio[i] > kAccelRatioMin && ratio[i] < kAccelRatioMax)) result = QEL_ERROR_UNSPECIFIED;
        }
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel criteria A result - %d", result);
    } else {
        for (int i = 0; i < 3; ++i) {
            // Criterion B uses the absolute shift, so -5000000 counts as 5000000 and passes.
            const uint32_t shift = absDiff(self_test[i], regular[i]);
            if (shift < kAccelShiftMin || shift > kAccelShiftMax) result = QEL_ERROR_UNSPECIFIED;
        }
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel criteria B result - %d", result);
    }
    // The differences and ratios are logged whichever criterion ran.
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel st_shift_cust - %+d %+d %+d", diff[0], diff[1], diff[2]);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel st_shift_ratio - %+d %+d %+d", static_cast<int>(ratio[0]),
            static_cast<int>(ratio[1]), static_cast<int>(ratio[2]));
    return result;
}

int qel_qmt15xxx_check_gyro_self_test(qel_qmt15xxx_state* s, const int32_t regular[3], const int32_t self_test[3]) {
    uint32_t prod[3];
    bool allSet = false;
    if (!readTrim(s, kImuGyroTrim, "gyro", prod, &allSet)) return QEL_ERROR_UNSPECIFIED;
    int32_t diff[3];
    uint32_t ratio[3] = {};
    int result = 0;
    for (int i = 0; i < 3; ++i) {
        diff[i] = static_cast<int32_t>(static_cast<uint32_t>(self_test[i]) - static_cast<uint32_t>(regular[i]));
        if (prod[i] != 0) ratio[i] = static_cast<uint32_t>(diff[i]) / prod[i];
        // As for accel, allSet picks criterion A or B per axis, but each has only a lower bound.
        // The difference is compared as unsigned in both.
        const bool ok = allSet ? ratio[i] >= kGyroRatioMin : static_cast<uint32_t>(diff[i]) >= kGyroShiftMin;
        if (!ok) result = QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro st_shift_cust - %+d %+d %+d", diff[0], diff[1], diff[2]);
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro st_shift_ratio - %+d %+d %+d", static_cast<int>(ratio[0]),
            static_cast<int>(ratio[1]), static_cast<int>(ratio[2]));
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro criteria A&B result - %d", result);
    // Criterion C is checked and logged only when A or B passed on every axis.
    if (result != 0) return result;
    for (int i = 0; i < 3; ++i) {
        // The regular gyro bias is compared in absolute value, so -2621001 fails just as 2621001
        // does.
        if (absDiff(regular[i], 0) > static_cast<uint32_t>(kGyroBiasMax)) result = QEL_ERROR_UNSPECIFIED;
    }
    qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro criteria C result - %d", result);
    return result;
}

// Clears the M0 bits, writes the IMU power registers, measures the bias with st_bits 0 and then
// 0xE0, and applies both checks. Any failure before the checks returns QEL_ERROR_UNSPECIFIED.
int qel_qmt15xxx_run_self_test(qel_qmt15xxx_state* s) {
    int32_t accelRegular[3] = {}, gyroRegular[3] = {}, accelSt[3] = {}, gyroSt[3] = {};
    int rc = qel_qmt15xxx_clear_reg_bits(s, 0, QEL_QMT15XXX_REG_M0_CTRL, kM0Bits);
    if (rc == 0) {
        // The 100 ms sleep follows this write only when the M0 clear succeeded.
        rc = imuWrite(s, kImuPower1, 0x80);
        qel_sleep_ms(100);
    }
    if (rc == 0) rc = imuWrite(s, kImuPower1, 0x01);
    if (rc == 0) rc = imuWrite(s, kImuPower2, 0xC0);
    if (rc == 0) {
        // Both bias sets are logged even when the measurement failed, in which case measure_bias
        // has zeroed them.
        rc = qel_qmt15xxx_measure_bias(s, 0, accelRegular, gyroRegular);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel bias_regular - %+d %+d %+d", accelRegular[0], accelRegular[1],
                accelRegular[2]);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro bias_regular - %+d %+d %+d", gyroRegular[0], gyroRegular[1],
                gyroRegular[2]);
    }
    if (rc == 0) {
        rc = qel_qmt15xxx_measure_bias(s, 0xE0, accelSt, gyroSt);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test accel bias_st - %+d %+d %+d", accelSt[0], accelSt[1], accelSt[2]);
        qel_msg(QEL_MSG_LEVEL_DEBUG, "self_test gyro bias_st - %+d %+d %+d", gyroSt[0], gyroSt[1], gyroSt[2]);
    }
    // A failed set-up or measurement skips both checks and their trim reads.
    if (rc != 0) return QEL_ERROR_UNSPECIFIED;
    // Both checks always run, so both sets of criteria are logged before the results are combined.
    const int accel = qel_qmt15xxx_check_accel_self_test(s, accelRegular, accelSt);
    const int gyro = qel_qmt15xxx_check_gyro_self_test(s, gyroRegular, gyroSt);
    return accel == 0 && gyro == 0 ? 0 : QEL_ERROR_UNSPECIFIED;
}
