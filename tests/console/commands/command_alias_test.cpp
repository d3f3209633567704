// User-defined aliases and the "alias" command: every form, the listing, and aliases that reach
// themselves.
#include "console/command_alias.h"
#include "console/command_help.h"
#include "console/command_line.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "recording_command.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qeltest::CaptureFixture;
using A = RecordingCommand::Answer;

namespace {

// The report executeCommandLine prints on standard error when a command, here an alias, answers
// false.
const char* const kWrongArgument = "Wrong command argument. Try \"help\".\n";

}  // namespace

class AliasTest : public CaptureFixture {
protected:
    // Calling reset here gives each TEST_F a built set; table-driven tests call reset again per
    // row so no alias from one row leaks into the next.
    void SetUp() override {
        CaptureFixture::SetUp();
        reset();
    }

    // A fresh set as the console builds it: the built-in commands, a few device commands and the
    // built-in alias "exit".
    void reset() {
        calls.clear();
        // A fresh heap set replaces the previous one, and the commands added below receive
        // set.get(), so they look up and change this same set.
        set = std::make_unique<CommandSet>();
        set->add(new CommandHelp(set.get()));
        // CommandQuit clears the quit flag when constructed, so every reset also starts with quit
        // false.
        set->add(new CommandQuit(&quit));
        set->add(new CommandAliasMngr(set.get()));
        // "exit" is added as an alias of "quit", which is why every listing below ends with "exit
        // = 'quit'".
        set->add(new CommandAlias(set.get(), "exit", "quit"));
        set->add(new RecordingCommand("en", &calls));
        set->add(new RecordingCommand("dis", &calls));
        // "bad" answers false and so yields kWrongArgument, and "throwstd" throws a standard
        // exception whose message is "boom in throwstd".
        set->add(new RecordingCommand("bad", &calls, A::Reject));
        set->add(new RecordingCommand("throwstd", &calls, A::ThrowStd));
    }

    // Running through executeCommandLine gives the same ";" splitting and error reports as at the
    // console.
    void run(const std::string& line) { executeCommandLine(line, *set); }

    std::unique_ptr<CommandSet> set;
    bool quit = false;
    std::vector<std::string> calls;
};

namespace {

// One scenario: setup lines whose output is ignored, the line checked, the calls the recording
// commands must log, and the exact standard output and error text.
struct AliasCase {
    std::vector<std::string> before;  // lines run first, their output not checked
    const char* line;
    std::vector<std::string> calls;
    const char* out;
    const char* err;
};

// Traced from the rows: extra words after an alias are appended to its expansion ("x 5" runs "en
// racc 20 5"), and nesting stacks them ("a 3" runs "b 2 3" and then "en 1 2 3"). "alias X dis"
// defines "X", so "x" stays undefined. A failed redefinition keeps the first expansion, "alias rm"
// ignores words after the name, and "alias list foo" lists without defining "foo".
const AliasCase kAliasCases[] = {
    // Defining and running.
    {{"alias x en racc 20"}, "x", {"en(racc 20)"}, "", ""},
    {{"alias x en racc 20"}, "x 5", {"en(racc 20 5)"}, "", ""},
    {{"alias x en racc 20"}, "  x \t 5   6 ", {"en(racc 20 5 6)"}, "", ""},
    {{"alias add x en racc 20"}, "x 5", {"en(racc 20 5)"}, "", ""},
    {{"alias \t x\ten   racc"}, "x", {"en(racc)"}, "", ""},
    {{"alias b en 1", "alias a b 2"}, "a 3", {"en(1 2 3)"}, "", ""},
    {{"alias X dis"}, "x", {}, "", "Undefined command: \"x\". Try \"help\".\n"},
    // An empty, unknown or refusing expansion is a wrong argument of the alias.
    {{"alias add x"}, "x", {}, "", kWrongArgument},
    {{"alias x nothing here"}, "x", {}, "", kWrongArgument},
    {{"alias x bad"}, "x 1", {"bad(1)"}, "", kWrongArgument},
    {{"alias x throwstd"}, "x 1", {"throwstd(1)"}, "",
     "Caught exception 'boom in throwstd' after executing command 'x 1'\n"},
    // Only aliases can be removed.
    {{}, "alias rm quit", {}, "", "Alias 'quit' not found\n"},
    {{"alias rm quit"}, "help quit", {}, "Exit main loop and exit the program by carefuly cleaning eveything.\n", ""},
    {{}, "alias rm nothing", {}, "", "Alias 'nothing' not found\n"},
    {{"alias rm exit"}, "exit", {}, "", "Undefined command: \"exit\". Try \"help\".\n"},
    {{"alias x en", "alias rm x"}, "x", {}, "", "Undefined command: \"x\". Try \"help\".\n"},
    {{"alias x en", "alias rm x extra words"}, "x", {}, "", "Undefined command: \"x\". Try \"help\".\n"},
    // Aliases cannot replace a command or an alias.
    {{}, "alias en dis", {}, "", "Alias or command 'en' already exists\n"},
    {{}, "alias add en dis", {}, "", "Alias or command 'en' already exists\n"},
    {{}, "alias exit dis", {}, "", "Alias or command 'exit' already exists\n"},
    {{}, "alias alias dis", {}, "", "Alias or command 'alias' already exists\n"},
    {{"alias x en 1"}, "alias x dis", {}, "", "Alias or command 'x' already exists\n"},
    {{"alias x en 1", "alias x dis"}, "x", {"en(1)"}, "", ""},
    // One word that is not "list" is a wrong argument.
    {{}, "alias x", {}, "", kWrongArgument},
    {{}, "alias rm", {}, "", kWrongArgument},
    {{}, "alias add", {}, "", kWrongArgument},
    // Listing, in keyword order, aliases only.
    {{"alias b en 1", "alias a dis"}, "alias", {}, "a = 'dis'\nb = 'en 1'\nexit = 'quit'\n", ""},
    {{"alias b en 1", "alias a dis"}, "alias list", {}, "a = 'dis'\nb = 'en 1'\nexit = 'quit'\n", ""},
    {{"alias add e"}, "alias list foo", {}, "e = ''\nexit = 'quit'\n", ""},
    {{"alias list foo"}, "foo", {}, "", "Undefined command: \"foo\". Try \"help\".\n"},
    // The help of an alias.
    {{"alias x en racc 20"}, "help x", {}, "Alias of 'en racc 20'\n", ""},
    {{}, "help alias", {},
     "Synopsis: alias name command\n          alias list\n          alias add name command\n"
     "          alias rm  name\n",
     ""},
    // The ";" of a line separates commands before "alias" sees its arguments.
    {{}, "alias x en a; dis b", {"dis(b)"}, "", ""},
    {{"alias x en a; dis b"}, "x", {"en(a)"}, "", ""},
};

}  // namespace

TEST_F(AliasTest, EveryFormOfTheAliasCommand) {
    for (const AliasCase& c : kAliasCases) {
        // Each row starts from a fresh set; calls are cleared and output recaptured after the
        // setup lines, so only the checked line's effects are compared.
        reset();
        for (const std::string& line : c.before) run(line);
        calls.clear();
        recapture();
        run(c.line);
        std::string context = c.line;
        // Each setup line is put in front of the checked line with " / ", so a failure message
        // shows the whole sequence in the order it was run.
        for (const std::string& line : c.before) context = line + " / " + context;
        EXPECT_EQ(calls, c.calls) << context;
        EXPECT_EQ(capturedOut(), c.out) << context;
        EXPECT_EQ(capturedErr(), c.err) << context;
    }
}

// Aliases appear in the plain help listing among the commands, sorted with them, each with a short
// help of the form "alias of '<expansion>'".
TEST_F(AliasTest, HelpListsAliasesWithTheCommands) {
    run("alias start en 1");
    recapture();
    run("help");
    EXPECT_EQ(capturedOut(),
              " alias -- register an alias\n"
              " bad -- short help of bad\n"
              " dis -- short help of dis\n"
              " en -- short help of en\n"
              " exit -- alias of 'quit'\n"
              " help -- get help about commands\n"
              " quit -- exit main loop and exit the program\n"
              " start -- alias of 'en 1'\n"
              " throwstd -- short help of throwstd\n");
}

TEST_F(AliasTest, ExitAliasSetsTheQuitFlag) {
    // The built-in alias must reach CommandQuit and set the fixture's flag without any report.
    run("exit");
    EXPECT_TRUE(quit);
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(AliasTest, ExpansionHoldingASemicolonIsOneCommand) {
    // Adding the alias directly bypasses the line splitter, so the stored expansion keeps its ";".
    // Running it shows the expansion is passed to "en" whole rather than split again.
    set->add(new CommandAlias(set.get(), "both", "en a; dis b"));
    run("both");
    EXPECT_EQ(calls, std::vector<std::string>{"en(a; dis b)"});
}

// Cycles of one, of two, and one formed later, where c is first defined as "en", then removed by
// the second half of the same line, then redefined as "a" to close a -> b -> c -> a.
TEST_F(AliasTest, AliasesReachingThemselvesReportAWrongArgument) {
    struct {
        std::vector<std::string> before;
        const char* line;
    } cases[] = {
        {{"alias x x"}, "x"},
        {{"alias x x 1"}, "x 2"},
        {{"alias a b", "alias b a"}, "a"},
        {{"alias a b", "alias b a"}, "b 1"},
        {{"alias a b", "alias b c", "alias c en; alias rm c", "alias c a"}, "a"},
    };
    for (const auto& c : cases) {
        reset();
        for (const std::string& line : c.before) run(line);
        recapture();
        run(c.line);
        EXPECT_EQ(capturedErr(), kWrongArgument) << c.line;
        // No call is logged, so the refusal happens before any command at the end of the chain
        // runs.
        EXPECT_TRUE(calls.empty()) << c.line;
        // The set stays usable afterwards.
        recapture();
        // A plain command still runs with no error after each refusal, so a refused cycle leaves
        // no lasting state that blocks later lines.
        run("en ok");
        EXPECT_EQ(capturedErr(), "");
        EXPECT_EQ(calls, std::vector<std::string>{"en(ok)"});
    }
}

TEST_F(AliasTest, SixteenNestedExpansionsRunTheSeventeenthIsRefused) {
    // a1 -> en, a2 -> a1, ..., a17 -> a16
    run("alias a1 en deep");
    for (int i = 2; i <= 17; ++i)
        run("alias a" + std::to_string(i) + " a" + std::to_string(i - 1));
    recapture();
    run("a16");
    EXPECT_EQ(calls, std::vector<std::string>{"en(deep)"});
    EXPECT_EQ(capturedErr(), "");

    calls.clear();
    recapture();
    run("a17");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(capturedErr(), kWrongArgument);
}

TEST_F(AliasTest, DepthIsRestoredWhenAnExpansionThrows) {
    run("alias a1 en deep");
    for (int i = 2; i <= 16; ++i)
        run("alias a" + std::to_string(i) + " a" + std::to_string(i - 1));
    run("alias t1 throwstd");
    for (int i = 2; i <= 10; ++i)
        run("alias t" + std::to_string(i) + " t" + std::to_string(i - 1));
    // Each run of t10 throws from inside ten nested expansions. If the depth were not restored on
    // the throw, three rounds would add up to thirty and the a16 check below would be refused.
    for (int round = 0; round < 3; ++round) run("t10");
    calls.clear();
    recapture();
    run("a16");
    EXPECT_EQ(calls, std::vector<std::string>{"en(deep)"});
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(AliasTest, AnAliasRemovingItselfWhileRunningIsSafe) {
    // The alias's own expansion removes it, so the alias is taken out of the set while its
    // execution is still under way.
    run("alias self alias rm self");
    recapture();
    run("self");
    EXPECT_EQ(capturedErr(), "");
    // After the run completes with no error report, find answers null, so the removal took effect.
    EXPECT_TRUE(set->find("self").isNull());
}
