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

// A time as the console prints it in event, get-data and log lines ("%10llu"): blanks before a
// time of fewer than ten digits, none before a longer one. A freshly started machine has a
// monotonic clock of nine digits or fewer in microseconds, so no test may take the field's width
// for granted: compare a parsed field with paddedTime of its value instead.
std::string paddedTime(unsigned long long us);

// The text with every time field written "t: T": a "t:" or "wt:" that starts a word, the blanks
// after it and the digits after them, whatever their number ("t:          5", "t: 12345678901").
// Other numbers ("cnt: 5", "us: 0", the data) are kept as they stand.
std::string maskTimes(const std::string& text);

// Names of the entries of a directory ("." and ".." left out), in the order the system gives.
std::vector<std::string> filesIn(const std::string& dir);

}  // namespace qeltest
