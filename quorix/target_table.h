#pragma once
// quorix's target families: one row each, in the order the "--target" help lists them.
#include "targets/target_registry.h"

// Every family quorix knows, with the rows of those this build has no client for yet.
extern const TargetTable kQuorixTargets;

// The target of a run without a "--target" option.
extern const char* const kDefaultTargetName;
