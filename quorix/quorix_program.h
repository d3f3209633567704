#pragma once
// What quorix puts into the console session: its target table, the plain event printer, the
// data-injection poller and its command set.
#include "console/console_session.h"

extern const ConsoleProgram kQuorixProgram;
