#pragma once
// Writing to a pipe whose reader has gone (a viewer that was closed, a named pipe nobody reads)
// must give the writer an error it can report, not end the process silently.

// Makes such a write fail with an error instead of a signal, for the whole process.
void ignoreBrokenPipeSignal();
