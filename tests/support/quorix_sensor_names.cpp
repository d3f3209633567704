// Linked into the test programs that read sensor words without a Quorix: they use quorix's short
// names, handed in before any test runs, as Quorix hands them in at start.
#include "console/sensor_args.h"
#include "quorix/sensor_names.h"

namespace {
const bool kInstalled = (setSensorNameTable(kQuorixSensorNames), true);
}  // namespace
