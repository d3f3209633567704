/*
 * Answers "help". With arguments, it prints the long help of the command whose keyword is the
 * whole argument text, or an error on standard error. Without arguments, it prints one line per
 * command with its short help, in the set's keyword order.
 */
#include "console/command_help.h"

#include "console/command_set.h"
#include "console/event_output.h"

#include <Poco/Exception.h>

#include <cstdio>

CommandHelp::CommandHelp(CommandSet* set)
    : Command("help", "get help about commands",
              "Type 'help command_name' to get help for a specific command."),
      set_(set) {
    if (!set_) throw Poco::NullPointerException("help needs a command set");
}

bool CommandHelp::execute(const std::string& args) {
    if (!args.empty()) {
        // The whole argument text is the keyword looked for.
        CommandSet::CommandPtr command = set_->find(args);
        if (command.isNull()) {
            std::fprintf(stderr, "Looks like command '%s' does not exists.\n", args.c_str());
        } else {
            ConsoleText text;
            std::fprintf(stdout, "%s\n", command->longHelp.c_str());
        }
        // True even for an unknown keyword, so executeCommandLine never adds a wrong-argument
        // message for help.
        return true;
    }
    ConsoleText text;
    for (const auto& entry : set_->commands())
        std::fprintf(stdout, " %s -- %s\n", entry.first.c_str(), entry.second->shortHelp.c_str());
    return true;
}
