#pragma once
// The commands of the console, held by keyword in byte-wise keyword order.
#include "console/command.h"

#include <Poco/SharedPtr.h>

#include <map>
#include <string>

class CommandSet {
public:
    using CommandPtr = Poco::SharedPtr<Command>;
    using Map = std::map<std::string, CommandPtr>;

    CommandSet();
    virtual ~CommandSet();

    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // Registers the command under its keyword, replacing a command of the same keyword.
    // Throws Poco::NullPointerException for a null pointer.
    void add(const CommandPtr& command);
    // Forgets the keyword (nothing when it is not known).
    void remove(const std::string& name);
    // The command of that keyword, or a null pointer.
    CommandPtr find(const std::string& name) const;

    // Runs one command ("keyword args..."): -1 for an empty line or an unknown keyword, 0 when the
    // command accepted its arguments, -2 when it did not. Exceptions of the command pass through.
    int execute(const std::string& line);

    // Every command, in keyword order.
    const Map& commands() const { return commands_; }

private:
    Map commands_;
};
