/*
 * Turns user aliases into command text run through a shared command set, and manages those
 * aliases. An alias appends its arguments to its expansion and hands the whole line back to the
 * set. A per-thread depth counter stops nested or self-referring aliases at kMaxDepth. The manager
 * lists, adds and removes entries, telling aliases apart from other commands by their dynamic
 * type.
 */
#include "console/command_alias.h"

#include "console/command_line.h"
#include "console/command_set.h"
#include "console/event_output.h"

#include <Poco/Exception.h>

#include <cstdio>
#include <vector>

namespace {

// Nesting of alias expansions in progress on this thread.
thread_local int aliasDepth = 0;

// Counts one nesting level for as long as it lives, so the depth also drops back when the set's
// execute throws.
class AliasDepthGuard {
public:
    AliasDepthGuard() { ++aliasDepth; }
    ~AliasDepthGuard() { --aliasDepth; }
    AliasDepthGuard(const AliasDepthGuard&) = delete;
    AliasDepthGuard& operator=(const AliasDepthGuard&) = delete;
};

}  // namespace

CommandAlias::CommandAlias(CommandSet* set, const std::string& name, const std::string& expansion)
    : Command(name, "alias of '" + expansion + "'", "Alias of '" + expansion + "'"),
      set_(set),
      expansion_(expansion) {
    if (!set_) throw Poco::NullPointerException("an alias needs a command set");
}

bool CommandAlias::execute(const std::string& args) {
    // At the limit the alias reports wrong arguments instead of running. With kMaxDepth 16, an
    // alias that names itself expands 16 times, and the seventeenth call returns false.
    if (aliasDepth >= kMaxDepth) return false;
    AliasDepthGuard guard;
    // Only a result of 0 from the set counts as success.
    return set_->execute(expansion_ + " " + args) == 0;
}

CommandAliasMngr::CommandAliasMngr(CommandSet* set)
    : Command("alias", "register an alias",
              "Synopsis: alias name command\n"
              "          alias list\n"
              "          alias add name command\n"
              "          alias rm  name"),
      set_(set) {
    if (!set_) throw Poco::NullPointerException("alias needs a command set");
}

bool CommandAliasMngr::execute(const std::string& args) {
    std::vector<std::string> words = splitWords(args);

    // No words at all lists the aliases, just like "list". Commands that are not aliases are
    // skipped by the dynamic_cast.
    if (words.empty() || words[0] == "list") {
        ConsoleText text;
        for (const auto& entry : set_->commands()) {
            const auto* alias = dynamic_cast<const CommandAlias*>(entry.second.get());
            if (alias)
                std::fprintf(stdout, "%s = '%s'\n", entry.first.c_str(),
                             alias->expansion().c_str());
        }
        return true;
    }
    if (words.size() < 2) return false;

    // Only an alias is removed. Naming an ordinary command leaves it in place and prints the
    // not-found message.
    if (words[0] == "rm") {
        CommandSet::CommandPtr command = set_->find(words[1]);
        if (dynamic_cast<const CommandAlias*>(command.get()))
            set_->remove(words[1]);
        else
            std::fprintf(stderr, "Alias '%s' not found\n", words[1].c_str());
        return true;
    }

    std::string name, expansion;
    if (words[0] == "add") {
        name = words[1];
        expansion = joinWords(words, 2);
    } else {
        name = words[0];
        expansion = joinWords(words, 1);
    }
    // A name already taken, by an alias or by any other command, is refused with a message but
    // still reported as correct arguments.
    if (!set_->find(name).isNull()) {
        std::fprintf(stderr, "Alias or command '%s' already exists\n", name.c_str());
        return true;
    }
    set_->add(CommandSet::CommandPtr(new CommandAlias(set_, name, expansion)));
    return true;
}
