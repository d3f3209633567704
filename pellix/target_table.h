#pragma once
// pellix's one target family: the wrapper firmware of the IMU family on a serial port, sending
// without waiting for answers. "dummy" selects the same board.
#include "targets/target_registry.h"

extern const TargetTable kPellixTargets;

// The target of a run without a "--target" option.
extern const char* const kPellixDefaultTarget;
// The default the "--target" help names (not the one a run takes).
extern const char* const kPellixHelpDefaultTarget;
