// libFuzzer target: the console's command lines and the sub-option grammar of option values.
// Each input is used three ways: split into a keyword and its arguments, run as a command line
// on a fresh command set holding "alias" and a harmless "nop" command, and parsed as an option
// value "name[,opt[=val][,...]]". Run with -close_fd_mask=3: the command line reports on the
// standard streams.
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/command.h"
#include "console/command_alias.h"
#include "console/command_line.h"
#include "console/command_set.h"
#include "console/option_spec.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Counts its runs; refuses an argument text starting with "bad", to reach the wrong-argument path.
class NopCommand : public Command {
public:
    NopCommand() : Command("nop", "does nothing", "Does nothing") {}
    bool execute(const std::string& args) override {
        ++runs;
        if (args.find("  ") != std::string::npos || (!args.empty() && (args.front() == ' ' || args.back() == ' '))) {
            __builtin_trap();  // arguments arrive joined by single blanks
        }
        return args.compare(0, 3, "bad") != 0;
    }
    int runs = 0;
};

void checkSplit(const std::string& line) {
    std::string name = "x", args = "y";
    const bool any = splitCommandLine(line, name, args);
    if (!any) {
        if (!name.empty() || !args.empty()) __builtin_trap();
        for (char c : line) {
            if (!isSpace(c)) __builtin_trap();  // a line with a token was refused
        }
        return;
    }
    if (name.empty() || name.find_first_of(" \t") != std::string::npos || isSpace(name.front()) ||
        isSpace(name.back())) {
        __builtin_trap();
    }
    // The joined form splits the same way again.
    std::string name2, args2;
    if (!splitCommandLine(name + " " + args, name2, args2) || name2 != name || args2 != args) {
        __builtin_trap();
    }
}

// The number of ";"-pieces whose keyword is "nop" (a line that defines or runs no alias).
int expectedNopRuns(const std::string& line) {
    int count = 0;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(';', start);
        if (end == std::string::npos) end = line.size();
        std::string name, args;
        if (splitCommandLine(line.substr(start, end - start), name, args) && name == "nop") ++count;
        start = end + 1;
    }
    return count;
}

void checkExecute(const std::string& line) {
    CommandSet set;
    NopCommand* nop = new NopCommand();
    set.add(CommandSet::CommandPtr(nop));
    set.add(CommandSet::CommandPtr(new CommandAliasMngr(&set)));
    executeCommandLine(line, set);
    if (line.find("alias") == std::string::npos && nop->runs != expectedNopRuns(line)) __builtin_trap();
}

void checkOptionSpec(const std::string& value) {
    std::vector<std::string> words{"stale"};
    OptionMap options{{"stale", "1"}};
    try {
        parseOptionSpec(value, words, options);
    } catch (const Poco::RangeException&) {
        return;  // a piece of "=" and blanks only
    }
    auto clean = [](const std::string& token) {
        return !token.empty() && token.find_first_of(",=") == std::string::npos && !isSpace(token.front()) &&
               !isSpace(token.back());
    };
    for (const std::string& w : words) {
        if (!clean(w)) __builtin_trap();
    }
    for (const auto& entry : options) {
        if (!clean(entry.first) || !clean(entry.second)) __builtin_trap();
        if (getOptionValue(options, entry.first) != entry.second) __builtin_trap();
        (void)isOptionTrue(options, entry.first);
    }
    if (value.find_first_not_of(" \t\n\v\f\r,") != std::string::npos && words.empty() && options.empty()) {
        __builtin_trap();  // something besides separators, yet nothing came out
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The prompt hands over at most this much at once.
    if (size > kMaxCommandLineLength) size = kMaxCommandLineLength;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkSplit(text);
    checkExecute(text);
    checkOptionSpec(text);
    return 0;
}
