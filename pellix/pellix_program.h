#pragma once
// What pellix puts into the console session: its one-row target table, its printer and its
// command set (no data injection).
#include "console/console_session.h"

namespace pellix {

extern const ConsoleProgram kPellixProgram;

}  // namespace pellix
