#pragma once
// User-defined aliases ("alias x en racc 20") and the "alias" command that manages them.
#include "console/command.h"

class CommandSet;

// A keyword standing for one command text; the words given after the alias are appended to it.
class CommandAlias : public Command {
public:
    // Deepest nesting of alias expansions (an alias naming an alias ...); an expansion past it
    // reports wrong arguments, so an alias that reaches itself cannot run away.
    static constexpr int kMaxDepth = 16;

    CommandAlias(CommandSet* set, const std::string& name, const std::string& expansion);
    // Runs the expansion, a blank and the arguments as one command of the set; true exactly when
    // that command ran and accepted its arguments.
    bool execute(const std::string& args) override;

    const std::string& expansion() const { return expansion_; }

private:
    CommandSet* set_;  // not owned
    std::string expansion_;
};

// "alias": lists, adds and removes aliases.
class CommandAliasMngr : public Command {
public:
    explicit CommandAliasMngr(CommandSet* set);
    bool execute(const std::string& args) override;

private:
    CommandSet* set_;  // not owned
};
