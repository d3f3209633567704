#pragma once
// The die viewer's program: options, the render thread, and the reading of standard input.
namespace kubivo {

// Returns the exit code: 0 after the end of the input, "--version" or "--help".
int viewerMain(int argc, char** argv);

}  // namespace kubivo
