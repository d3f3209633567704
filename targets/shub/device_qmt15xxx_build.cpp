// The hub builds: what the one device implementation is told about each.
#include "targets/shub/device_qmt15xxx.h"

namespace {

constexpr uint8_t N = QEL_QMT15XXX_NO_SENSOR;

const DeviceQmt15xxxCustomRow kCustomQmt1521x[32] = {
    {39, 1}, {N, 7}, {62, 2}, {N, 7}, {40, 2}, {N, 7}, {41, 4}, {28, 7},   // 32..39
    {42, 1}, {43, 5}, {44, 2}, {45, 2}, {46, 2}, {47, 1}, {48, 1}, {58, 1},  // 40..47
    {59, 4}, {63, 4}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7},       // 48..55
    {49, 7}, {50, 7}, {51, 7}, {52, 7}, {53, 7}, {54, 7}, {55, 7}, {56, 7},  // 56..63
};

const DeviceQmt15xxxCustomRow kCustomQmt15205[32] = {
    {38, 7}, {32, 1}, {35, 1}, {34, 1}, {30, 2}, {33, 1}, {31, 7}, {28, 7},  // 32..39
    {61, 1}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7},        // 40..47
    {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7}, {N, 7},         // 48..55
    {49, 7}, {50, 7}, {51, 7}, {52, 7}, {53, 7}, {54, 7}, {55, 7}, {56, 7},  // 56..63
};

// The qmt1521x parts: data in status bits 0-1, no embedded IMU, no low-power rules of their own.
constexpr DeviceQmt15xxxBuild makeQmt1521x() {
    DeviceQmt15xxxBuild b{};
    b.name = "qmt1521x";
    b.driver_variant = QEL_QMT15XXX_VARIANT_QMT1521X;
    b.status_mask = 3;
    b.custom_rows = kCustomQmt1521x;
    b.decode_custom = DeviceQmt15xxx_decode_custom_qmt1521x;
    b.setup_forbids_low_power = false;
    b.low_power_sensors = false;
    b.zpu4_probes_high_rate_gyro = false;
    b.imu_self_test = false;
    b.sensor21_flags = true;
    return b;
}

// qmt15205: data in status bits 0 and 2, the embedded IMU with its self test, QVARM and the
// high-rate gyro with their low-power rules.
constexpr DeviceQmt15xxxBuild makeQmt15205() {
    DeviceQmt15xxxBuild b{};
    b.name = "qmt15205";
    b.driver_variant = QEL_QMT15XXX_VARIANT_QMT15205;
    b.status_mask = 5;
    b.custom_rows = kCustomQmt15205;
    b.decode_custom = DeviceQmt15xxx_decode_custom_qmt15205;
    b.setup_forbids_low_power = true;
    b.low_power_sensors = true;
    b.zpu4_probes_high_rate_gyro = true;
    b.imu_self_test = true;
    b.sensor21_flags = false;
    return b;
}

}  // namespace

const DeviceQmt15xxxBuild kDeviceQmt1521x = makeQmt1521x();
const DeviceQmt15xxxBuild kDeviceQmt15205 = makeQmt15205();
