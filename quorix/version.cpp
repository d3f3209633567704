/*
 * Defines the version text shared by the console programs.
 */
#include "quorix/version.h"

const char* const kQuorixVersion = "3.9.17-dev";
