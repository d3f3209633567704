#pragma once
// quorix on the dummy target and adapter, and the text helpers the end-to-end tests share to read
// what it wrote.
#include <cstddef>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace qeltest {

// args, then each command as "-c <command>" and a last "-c quit".
std::vector<std::string> withCommandsThenQuit(std::vector<std::string> args,
                                              const std::vector<std::string>& commands);

// "-t dummy -a dummy", then extraArgs, then each command as "-c <command>" and a last "-c quit".
std::vector<std::string> dummyQuorixArgs(const std::vector<std::string>& commands,
                                         const std::vector<std::string>& extraArgs = {});

// Options for a quorix child with no vendor library (LD_LIBRARY_PATH) and no simulator set-up
// (QEL_TPSIM_CONFIG) in reach, running in workDir (empty: the current directory).
RunOptions isolatedRunOptions(const std::string& workDir = "");

// Options for a quorix child that loads the simulated adapter library from libDir, set up by the
// configuration file, running in workDir, stopped after 30 s.
RunOptions simulatedLibraryRunOptions(const std::string& libDir, const std::string& configFile,
                                      const std::string& workDir);

// quorix on the dummy target running the commands (then quit), with isolatedRunOptions(workDir).
RunResult runQuorixOnDummy(const std::vector<std::string>& commands, const std::string& workDir = "",
                           const std::vector<std::string>& extraArgs = {});

// Exit code, signal, standard output (its first maxOut characters) and standard error of a run,
// for failure messages.
std::string describe(const RunResult& r, std::size_t maxOut = std::string::npos);

// The lines of a text, without their line ends.
std::vector<std::string> splitLines(const std::string& text);

// Standard error without the level-tagged log lines (" [V] ...", " [D] ..."), one line each.
std::string withoutLogLines(const std::string& err);

// Names of the entries of a directory ("." and ".." left out), in the order the system gives.
std::vector<std::string> filesIn(const std::string& dir);

}  // namespace qeltest
