#pragma once
// A console command: a keyword, a one-line help for the command list and a longer help shown by
// "help <keyword>".
#include <cstdio>
#include <string>

class Command {
public:
    Command(const std::string& name, const std::string& shortHelp, const std::string& longHelp);

    // Runs the command with its argument text (the words after the keyword, joined by single
    // blanks). Returns false when the arguments are wrong; throws for any other failure.
    virtual bool execute(const std::string& args) = 0;
    virtual ~Command();

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const std::string name;       // the keyword
    const std::string shortHelp;  // one line for the command list
    const std::string longHelp;   // shown by "help <keyword>"
};

// Declares a command class whose whole behaviour is its texts (set by its constructor) and its
// execute(): QEL_COMMAND_CLASS(CommandSensorOdr);
#define QEL_COMMAND_CLASS(Name)                          \
    class Name : public Command {                        \
    public:                                              \
        Name();                                          \
        bool execute(const std::string& args) override; \
    }

// Flushes standard output when a command ends, also by an exception.
class StdoutFlush {
public:
    StdoutFlush() = default;
    ~StdoutFlush() { std::fflush(stdout); }
    StdoutFlush(const StdoutFlush&) = delete;
    StdoutFlush& operator=(const StdoutFlush&) = delete;
};
