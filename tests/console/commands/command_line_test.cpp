// Splitting command lines and running them, with the reports a user sees on standard error.
#include "console/command_line.h"
#include "console/command_set.h"
#include "recording_command.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <sstream>

using qeltest::CaptureFixture;

namespace {

// One split scenario: the line, whether a keyword is found, and the expected keyword and argument
// text.
struct SplitCase {
    const char* line;
    bool found;
    const char* name;
    const char* args;
};

// Runs of blanks and tabs inside the arguments become single spaces, and the ends are trimmed.
const SplitCase kSplitCases[] = {
    {"", false, "", ""},
    {"   ", false, "", ""},
    {" \t \t", false, "", ""},
    {"help", true, "help", ""},
    {"  en   acc\t20 ", true, "en", "acc 20"},
    {"en\tacc", true, "en", "acc"},
    {"\ten\t\tacc \t 20\t", true, "en", "acc 20"},
    {"EN Acc", true, "EN", "Acc"},  // case is kept: keywords are case-sensitive
    {"setconfig acc mmatrix 1 0 0  0 1 0", true, "setconfig", "acc mmatrix 1 0 0 0 1 0"},
    {"x;y z", true, "x;y", "z"},  // ";" is not a separator at this level
};

}  // namespace

TEST(SplitCommandLine, SplitsKeywordFromArgumentsCollapsingBlanksAndTabs) {
    for (const SplitCase& c : kSplitCases) {
        // Both outputs start as "stale", so the blank-line rows also prove that name and args are
        // cleared to empty when nothing is found.
        std::string name = "stale", args = "stale";
        EXPECT_EQ(splitCommandLine(c.line, name, args), c.found) << "'" << c.line << "'";
        EXPECT_EQ(name, c.name) << "'" << c.line << "'";
        EXPECT_EQ(args, c.args) << "'" << c.line << "'";
    }
}

class ExecuteCommandLineTest : public CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        using A = RecordingCommand::Answer;
        set.add(new RecordingCommand("en", &calls));
        set.add(new RecordingCommand("dis", &calls));
        set.add(new RecordingCommand("bad", &calls, A::Reject));
        set.add(new RecordingCommand("throwstd", &calls, A::ThrowStd));
        // "throwint" throws something that is not a standard exception, and it gets its own
        // report.
        set.add(new RecordingCommand("throwint", &calls, A::ThrowOther));
    }
    CommandSet set;
    std::vector<std::string> calls;
};

namespace {

struct ReportCase {
    const char* line;
    std::vector<std::string> calls;
    const char* err;
};

// An undefined piece is quoted with its ends trimmed but its inner blanks kept ("foo   bar"), and
// keywords are case-sensitive, so "En" is undefined. Empty pieces between ";" are skipped without
// a report.
const ReportCase kReportCases[] = {
    {"en acc; ; dis acc", {"en(acc)", "dis(acc)"}, ""},
    {" ;; ;\t; ", {}, ""},
    {"", {}, ""},
    {"foo bar", {}, "Undefined command: \"foo bar\". Try \"help\".\n"},
    {"  foo   bar  ", {}, "Undefined command: \"foo   bar\". Try \"help\".\n"},
    {"En acc", {}, "Undefined command: \"En acc\". Try \"help\".\n"},
    {"bad 1 2", {"bad(1 2)"}, "Wrong command argument. Try \"help\".\n"},
    {"throwstd x", {"throwstd(x)"},
     "Caught exception 'boom in throwstd' after executing command 'throwstd x'\n"},
    {"throwint", {"throwint()"}, "Caught undefined exception after executing command 'throwint'\n"},
    // Every report lets the rest of the line run.
    {"foo; en a; bad; throwstd; throwint ;dis b",
     {"en(a)", "bad()", "throwstd()", "throwint()", "dis(b)"},
     "Undefined command: \"foo\". Try \"help\".\n"
     "Wrong command argument. Try \"help\".\n"
     "Caught exception 'boom in throwstd' after executing command 'throwstd'\n"
     "Caught undefined exception after executing command 'throwint'\n"},
    // A "%" in the line is shown as it is.
    {"100%s %d", {}, "Undefined command: \"100%s %d\". Try \"help\".\n"},
};

}  // namespace

TEST_F(ExecuteCommandLineTest, RunsEachPieceAndReportsFailures) {
    for (const ReportCase& c : kReportCases) {
        calls.clear();
        recapture();
        // Every row must leave standard output empty, so all reports here go to standard error
        // only.
        executeCommandLine(c.line, set);
        EXPECT_EQ(calls, c.calls) << c.line;
        EXPECT_EQ(capturedErr(), c.err) << c.line;
        EXPECT_EQ(capturedOut(), "") << c.line;
    }
}

TEST(ReadCommandLineChunk, CutsLongLinesAndKeepsTheLineEnd) {
    std::string longLine(1500, 'a');
    // Traced: 1500 a come out as 1023 a and then 477 a with the line end. Exactly 1023 b fill a
    // chunk, so their line end comes back as a chunk of its own. "last" has no line end and is
    // returned as it is.
    std::istringstream in("one\n\n" + longLine + "\n" + std::string(1023, 'b') + "\nlast");
    std::vector<std::string> chunks;
    std::string chunk;
    while (readCommandLineChunk(in, chunk)) chunks.push_back(chunk);
    std::vector<std::string> expected = {"one\n",
                                         "\n",
                                         std::string(1023, 'a'),
                                         std::string(477, 'a') + "\n",
                                         std::string(1023, 'b'),
                                         "\n",
                                         "last"};
    EXPECT_EQ(chunks, expected);
    // At end of input the call answers false and clears the chunk rather than leaving the last
    // piece in it.
    EXPECT_FALSE(readCommandLineChunk(in, chunk));
    EXPECT_EQ(chunk, "");
}
