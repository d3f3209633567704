// The command set, and the built-in "help" and "quit" commands.
#include "console/command_help.h"
#include "console/command_line.h"
#include "console/command_quit.h"
#include "console/command_set.h"
#include "recording_command.h"
#include "support/capture.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <stdexcept>

using qeltest::CaptureFixture;
using A = RecordingCommand::Answer;

TEST(CommandSet, AddRejectsANullCommand) {
    CommandSet set;
    // A null pointer is refused with Poco::NullPointerException, and the set stays empty.
    EXPECT_THROW(set.add(CommandSet::CommandPtr()), Poco::NullPointerException);
    EXPECT_TRUE(set.commands().empty());
}

TEST(CommandSet, AddReplacesRemoveForgetsFindAnswersNullForUnknown) {
    std::vector<std::string> calls;
    CommandSet set;
    CommandSet::CommandPtr first = new RecordingCommand("en", &calls);
    CommandSet::CommandPtr second = new RecordingCommand("en", &calls, A::Reject);
    set.add(first);
    EXPECT_EQ(set.find("en").get(), first.get());
    set.add(second);
    EXPECT_EQ(set.find("en").get(), second.get());
    EXPECT_EQ(set.commands().size(), 1u);
    // The set releases the replaced command, leaving only the local pointer; the second command is
    // shared by the local pointer and the set, hence 2.
    EXPECT_EQ(first.referenceCount(), 1) << "the replaced command is released by the set";
    EXPECT_EQ(second.referenceCount(), 2);
    EXPECT_TRUE(set.find("EN").isNull());
    // Lookups are exact and case-sensitive; the empty keyword and "EN" find nothing.
    EXPECT_TRUE(set.find("").isNull());
    // Removing an unknown keyword does nothing and does not throw.
    set.remove("nothing");
    set.remove("en");
    EXPECT_TRUE(set.find("en").isNull());
    // The set shares ownership: removing the command releases the set's share only.
    EXPECT_EQ(second.referenceCount(), 1);
    EXPECT_EQ(second->name, "en");
}

TEST(CommandSet, ExecuteAnswersByOutcomeAndLetsExceptionsThrough) {
    std::vector<std::string> calls;
    CommandSet set;
    set.add(new RecordingCommand("ok", &calls));
    set.add(new RecordingCommand("no", &calls, A::Reject));
    set.add(new RecordingCommand("boom", &calls, A::ThrowStd));
    struct {
        const char* line;
        int result;
    } cases[] = {
        {"", -1}, {" \t ", -1}, {"unknown 1", -1}, {"OK", -1},
        {"ok", 0}, {"  ok  a\t b ", 0}, {"no", -2}, {"no x", -2},
    };
    for (const auto& c : cases) EXPECT_EQ(set.execute(c.line), c.result) << c.line;
    EXPECT_EQ(calls, (std::vector<std::string>{"ok()", "ok(a b)", "no()", "no(x)"}));
    // Unlike executeCommandLine, which reports exceptions, execute lets the command's exception
    // reach the caller.
    EXPECT_THROW(set.execute("boom now"), std::runtime_error);
}

TEST(CommandQuit, ClearsTheFlagOnCreationAndSetsItWhenRun) {
    bool quit = true;
    CommandQuit command(&quit);
    // The flag starts true to show that the constructor clears it rather than relying on its
    // initial value.
    EXPECT_FALSE(quit);
    EXPECT_EQ(command.name, "quit");
    EXPECT_EQ(command.shortHelp, "exit main loop and exit the program");
    EXPECT_TRUE(command.execute("whatever args"));
    EXPECT_TRUE(quit);
    // A null flag pointer is refused at construction with Poco::NullPointerException.
    EXPECT_THROW(CommandQuit(nullptr), Poco::NullPointerException);
}

class HelpTest : public CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        set.add(new CommandHelp(&set));
        set.add(new CommandQuit(&quit));
        set.add(new RecordingCommand("en", &calls));
        // "Zed" starts with an uppercase letter so the listing test can show the sort order is by
        // byte value.
        set.add(new RecordingCommand("Zed", &calls));
        set.add(new RecordingCommand("dis", &calls));
    }
    CommandSet set;
    bool quit = false;
    std::vector<std::string> calls;
};

TEST_F(HelpTest, ListsEveryCommandInByteOrder) {
    executeCommandLine("help", set);
    // 'Z' sorts before every lowercase letter in byte order, so "Zed" comes first.
    EXPECT_EQ(capturedOut(),
              " Zed -- short help of Zed\n"
              " dis -- short help of dis\n"
              " en -- short help of en\n"
              " help -- get help about commands\n"
              " quit -- exit main loop and exit the program\n");
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(HelpTest, ShowsTheLongHelpOfOneCommandOrSaysItIsUnknown) {
    struct {
        const char* line;
        const char* out;
        const char* err;
    } cases[] = {
        {"help en", "long help of en\n", ""},
        {"help   quit ", "Exit main loop and exit the program by carefuly cleaning eveything.\n", ""},
        {"help help", "Type 'help command_name' to get help for a specific command.\n", ""},
        // The whole argument text is the keyword looked for.
        {"help en acc", "", "Looks like command 'en acc' does not exists.\n"},
        {"help EN", "", "Looks like command 'EN' does not exists.\n"},
    };
    for (const auto& c : cases) {
        recapture();
        executeCommandLine(c.line, set);
        EXPECT_EQ(capturedOut(), c.out) << c.line;
        EXPECT_EQ(capturedErr(), c.err) << c.line;
    }
    // Asking for help never runs the command it describes, so no call is logged and quit stays
    // false.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(quit);
}
