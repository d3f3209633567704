// The prompt loop, fed from a scripted input stream.
#include "console/command_quit.h"
#include "console/command_set.h"
#include "console/prompt.h"
#include "recording_command.h"
#include "support/capture.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sstream>

using qeltest::CaptureFixture;

class PromptTest : public CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        set.add(new CommandQuit(&quit));
        set.add(new RecordingCommand("en", &calls));
    }
    // Runs the prompt on the script; returns how many prompts were shown.
    size_t runScript(const std::string& script) {
        std::istringstream in(script);
        runPrompt(&quit, set, in);
        const std::string& err = capturedErr();
        size_t prompts = 0;
        for (size_t at = err.find("quorix> "); at != std::string::npos;
             at = err.find("quorix> ", at + 1))
            ++prompts;
        return prompts;
    }
    CommandSet set;
    bool quit = false;
    std::vector<std::string> calls;
};

namespace {

std::string repeat(const std::string& word, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += word;
    return text;
}

struct PromptCase {
    std::string script;
    std::vector<std::string> calls;
    size_t prompts;
    bool quit;
};

const PromptCase kPromptCases[] = {
    // End of input ends the loop after one more prompt.
    {"", {}, 1, false},
    {"en a\nen b\n", {"en(a)", "en(b)"}, 3, false},
    // A last line without line end runs in full; a line that is only the line end does nothing.
    {"en abc", {"en(abc)"}, 2, false},
    {"\n\nen x\n", {"en(x)"}, 4, false},
    // "quit" ends the loop after the rest of its line; later lines are not read.
    {"quit\nen never\n", {}, 1, true},
    {"quit; en same line\nen never\n", {"en(same line)"}, 1, true},
    {"en a; quit ;en b\nen never\n", {"en(a)", "en(b)"}, 1, true},
    {"en a\nquit", {"en(a)"}, 2, true},
    // A line longer than 1023 characters runs as several lines of 1023.
    {"en " + repeat("b", 1497) + "\n", {"en(" + repeat("b", 1020) + ")", repeat("b", 477) + "()"},
     3, false},
    // Exactly 1023 characters before the line end: the line end comes as an empty line.
    {"en " + repeat("c", 1020) + "\nen d\n", {"en(" + repeat("c", 1020) + ")", "en(d)"}, 4, false},
};

}  // namespace

TEST_F(PromptTest, RunsScriptedLinesUntilQuitOrEndOfInput) {
    for (const PromptCase& c : kPromptCases) {
        quit = false;
        calls.clear();
        recapture();
        // The long-line case names a command made of the line's tail.
        set.add(new RecordingCommand(repeat("b", 477), &calls));
        size_t prompts = runScript(c.script);
        std::string context = c.script.substr(0, 40);
        EXPECT_EQ(calls, c.calls) << context;
        EXPECT_EQ(prompts, c.prompts) << context;
        EXPECT_EQ(quit, c.quit) << context;
    }
}

TEST_F(PromptTest, PromptGoesToStandardErrorBeforeEachLine) {
    std::istringstream in("en a\nnope\n");
    runPrompt(&quit, set, in);
    EXPECT_EQ(capturedErr(),
              "quorix> quorix> Undefined command: \"nope\". Try \"help\".\nquorix> ");
    EXPECT_EQ(capturedOut(), "");
}

TEST_F(PromptTest, ASetFlagShowsNoPromptAndReadsNothing) {
    quit = true;
    std::istringstream in("en a\n");
    runPrompt(&quit, set, in);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(capturedErr(), "");
    EXPECT_EQ(in.tellg(), 0);
}

TEST_F(PromptTest, NullQuitFlagIsRefused) {
    std::istringstream in("en a\n");
    EXPECT_THROW(runPrompt(nullptr, set, in), Poco::NullPointerException);
    EXPECT_TRUE(calls.empty());
}
