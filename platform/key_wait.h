#pragma once
// Waiting for the user before going on (to attach a debugger, for instance).

// Waits until the user ends a line on the process's terminal. Without a terminal (a service, a
// test, input from a pipe) the line is read from standard input instead. Returns at once at the
// end of input. No shell or other program is involved.
void waitForEnterKey();

// The same with the terminal device at the given path.
void waitForEnterKey(const char* terminalPath);
