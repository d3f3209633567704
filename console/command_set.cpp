/*
 * Keeps commands in a map keyed by each command's name, where a later add replaces an earlier one.
 * A line runs by splitting off the keyword and looking up its command.
 */
#include "console/command_set.h"

#include "console/command_line.h"

#include <Poco/Exception.h>

CommandSet::CommandSet() = default;

CommandSet::~CommandSet() = default;

void CommandSet::add(const CommandPtr& command) {
    if (command.isNull()) throw Poco::NullPointerException("Cannot add a null command");
    commands_[command->name] = command;
}

void CommandSet::remove(const std::string& name) {
    commands_.erase(name);
}

CommandSet::CommandPtr CommandSet::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? CommandPtr() : it->second;
}

int CommandSet::execute(const std::string& line) {
    std::string name, args;
    if (!splitCommandLine(line, name, args)) return -1;
    CommandPtr command = find(name);
    if (command.isNull()) return -1;
    // A refusal becomes -2, which executeCommandLine reports as a wrong argument.
    return command->execute(args) ? 0 : -2;
}
