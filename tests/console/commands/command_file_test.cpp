// The command-file format read for the "xfile" option.
#include "console/command_file.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

using qeltest::TempDir;
using qeltest::writeFile;

namespace {

struct FileCase {
    std::string text;
    std::vector<std::string> entries;
};

const FileCase kFileCases[] = {
    {"", {}},
    {"# c\n\n  en acc  \n", {"en acc"}},
    {"en a\n\t\ndis a ; en b\n", {"en a", "dis a ; en b"}},
    {"  # indented comment\n#\nhelp", {"help"}},  // trimmed first, so the "#" starts the line
    {"en  a \t b\r\n", {"en  a \t b"}},           // only the ends are trimmed
    {"en #not a comment\n", {"en #not a comment"}},
    {"last line without end", {"last line without end"}},
    // A line of more than 1023 characters, line end included, counts as several lines.
    {"en " + std::string(1497, 'x') + "\nok\n",
     {"en " + std::string(1020, 'x'), std::string(477, 'x'), "ok"}},
    {"#" + std::string(1100, 'x') + "\n", {std::string(78, 'x')}},
    {std::string(1023, 'y') + "\n", {std::string(1023, 'y')}},
};

}  // namespace

TEST(CommandFile, ReadsTrimmedLinesSkippingEmptyAndCommentLines) {
    for (const FileCase& c : kFileCases) {
        std::istringstream in(c.text);
        std::vector<std::string> entries;
        readCommandFile(in, entries);
        EXPECT_EQ(entries, c.entries) << c.text.substr(0, 40);
    }
}

TEST(CommandFile, AppendsAfterTheEntriesAlreadyListed) {
    TempDir dir;
    writeFile(dir.file("cmds"), "# setup\nen acc\n\nquit\n");
    std::vector<std::string> entries = {"from -c"};
    EXPECT_TRUE(readCommandFile(dir.file("cmds"), entries));
    EXPECT_EQ(entries, (std::vector<std::string>{"from -c", "en acc", "quit"}));
}

TEST(CommandFile, MissingOrUnreadablePathIsRefusedAndAddsNothing) {
    TempDir dir;
    std::vector<std::string> entries = {"kept"};
    EXPECT_FALSE(readCommandFile(dir.file("missing"), entries));
    EXPECT_FALSE(readCommandFile(dir.path(), entries));  // a directory
    EXPECT_FALSE(readCommandFile(std::string(), entries));
    EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

TEST(CommandFile, ReadsFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "# piped\nen a\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    std::vector<std::string> entries;
    EXPECT_TRUE(readCommandFile("/proc/self/fd/" + std::to_string(fds[0]), entries));
    close(fds[0]);
    EXPECT_EQ(entries, std::vector<std::string>{"en a"});
}
