/*
 * Helpers that assemble quorix command lines and run options, and that turn captured text into
 * forms tests can compare. Each command becomes a "-c" pair, followed by a final "-c quit". A
 * dummy run puts "-t dummy -a dummy" before the caller's extra arguments. The option builders
 * either point the child at a simulated library and config, or unset those variables.
 */
#include "support/quorix_run.h"

#include <dirent.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <utility>

namespace qeltest {

std::vector<std::string> withCommandsThenQuit(std::vector<std::string> args,
                                              const std::vector<std::string>& commands) {
    for (const std::string& c : commands) {
        args.push_back("-c");
        args.push_back(c);
    }
    args.push_back("-c");
    args.push_back("quit");
    return args;
}

std::vector<std::string> dummyQuorixArgs(const std::vector<std::string>& commands,
                                         const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"-t", "dummy", "-a", "dummy"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return withCommandsThenQuit(std::move(args), commands);
}

RunOptions simulatedLibraryRunOptions(const std::string& libDir, const std::string& configFile,
                                      const std::string& workDir) {
    RunOptions options;
    options.env["LD_LIBRARY_PATH"] = libDir;
    options.env["QEL_TPSIM_CONFIG"] = configFile;
    options.workDir = workDir;
    // Simulated runs get a 30 s limit, while isolatedRunOptions leaves the timeout at its default.
    options.timeout = std::chrono::milliseconds(30000);
    return options;
}

RunOptions isolatedRunOptions(const std::string& workDir) {
    RunOptions options;
    options.workDir = workDir;
    options.unsetEnv = {"LD_LIBRARY_PATH", "QEL_TPSIM_CONFIG"};
    return options;
}

RunResult runQuorixOnDummy(const std::vector<std::string>& commands, const std::string& workDir,
                           const std::vector<std::string>& extraArgs) {
    return runBinary(binPath("quorix"), dummyQuorixArgs(commands, extraArgs),
                     isolatedRunOptions(workDir));
}

std::string describe(const RunResult& r, std::size_t maxOut) {
    return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
           (r.timedOut ? " (timed out)" : "") + "\n--- out:\n" + r.out.substr(0, maxOut) +
           "\n--- err:\n" + r.err;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string withoutLogLines(const std::string& err) {
    std::string out;
    for (const std::string& line : splitLines(err)) {
        // rfind from position 0 only tests whether the line starts with " [", and such lines are
        // dropped. A kept last line without a line end gains one.
        if (line.rfind(" [", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

std::string paddedTime(unsigned long long us) {
    char field[32];
    // The value is right-aligned in ten columns, so 42 becomes eight spaces then 42. A value
    // longer than ten digits is kept whole.
    std::snprintf(field, sizeof field, "%10llu", us);
    return field;
}

namespace {

// Length of the time label ("t:" or "wt:") that starts a word at i, else 0.
std::size_t timeLabelAt(const std::string& text, std::size_t i) {
    // A label counts only at the start of the text or after a space or line end, so the "t:"
    // inside "wt:" never matches on its own.
    if (i > 0 && text[i - 1] != ' ' && text[i - 1] != '\n') return 0;
    static const std::string kLabels[] = {"t:", "wt:"};
    for (const std::string& label : kLabels) {
        if (text.compare(i, label.size(), label) == 0) return label.size();
    }
    return 0;
}

}  // namespace

std::string maskTimes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t label = timeLabelAt(text, i)) {
            std::size_t firstDigit = i + label;
            while (firstDigit < text.size() && text[firstDigit] == ' ') ++firstDigit;
            std::size_t end = firstDigit;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            // Masking needs at least one space and one digit after the label. "t:   1234" becomes
            // "t: T", while "t:12" stays as it is.
            if (firstDigit > i + label && end > firstDigit) {
                out.append(text, i, label);
                out += " T";
                i = end;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened yields an empty list. Names come in readdir order,
    // unsorted.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace qeltest
