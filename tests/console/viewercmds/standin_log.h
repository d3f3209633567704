#pragma once
// Reading the record of the stand-in viewer program (standin_viewer.cpp) and waiting for it.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace viewertest {

// One start of the stand-in.
struct StandinRun {
    long pid = 0;
    std::string program;              // argv[0]
    std::vector<std::string> args;    // argv[1...]
    std::vector<std::string> lines;   // lines read, without their line end
    std::string end;                  // "eof", "exit", "closed", or empty while it runs
    bool full = false;                // stalled with its pipe full (QEL_STANDIN_STALL_AFTER)
};

// Every run recorded in the file, in the order of their start.
inline std::vector<StandinRun> readStandinLog(const std::string& path) {
    std::vector<StandinRun> runs;
    std::map<long, std::size_t> byPid;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        const std::size_t a = text.find(' ');
        if (a == std::string::npos) continue;
        const std::size_t b = text.find(' ', a + 1);
        if (b == std::string::npos) continue;
        const long pid = std::stol(text.substr(0, a));
        const std::string what = text.substr(a + 1, b - a - 1);
        const std::string rest = text.substr(b + 1);
        if (what == "start") {
            byPid[pid] = runs.size();
            runs.push_back(StandinRun());
            runs.back().pid = pid;
            runs.back().program = rest;
            continue;
        }
        auto it = byPid.find(pid);
        if (it == byPid.end()) continue;
        StandinRun& run = runs[it->second];
        if (what == "arg") {
            run.args.push_back(rest);
        } else if (what == "line") {
            run.lines.push_back(rest);
        } else if (what == "full") {
            run.full = true;
        } else if (what == "eof" || what == "exit" || what == "closed") {
            run.end = what;
        }
    }
    return runs;
}

// The stand-in writes its trace from another process: the waits for it poll through
// qeltest::waitUntil, every few milliseconds, for up to kStandinPatience.
constexpr std::chrono::milliseconds kStandinPatience{10000};
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds deadline = kStandinPatience) {
    return qeltest::waitUntil(condition, deadline, std::chrono::milliseconds(5));
}

// True while a process of that id exists, zombies included (only for children of this process
// or processes no one has reaped yet).
inline bool processExists(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    return stat.good();
}

inline std::string joined(const std::vector<std::string>& items) {
    std::ostringstream out;
    for (const std::string& item : items) out << "[" << item << "]";
    return out.str();
}

}  // namespace viewertest
