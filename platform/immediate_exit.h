#pragma once
// Ending the process from any thread without running the clean-up of a normal exit.
#include <string>

// Writes the text to standard error unbuffered (stdio is bypassed: another thread may hold its
// lock), then ends the process with the code. Static destructors and atexit handlers do not run.
[[noreturn]] void exitImmediately(const std::string& message, int code);
