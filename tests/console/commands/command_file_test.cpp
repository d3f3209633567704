// The command-file format read for the "xfile" option.
#include "console/command_file.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include <unistd.h>

using qeltest::TempDir;
using qeltest::writeFile;

namespace {

// Text given to the reader and the entries it must append, in order.
struct FileCase {
    std::string text;
    std::vector<std::string> entries;
};

// Traced: "en " plus 1497 x plus the line end is 1501 characters, read as a 1023-character piece
// ("en " plus 1020 x) and then 477 x. A 1101-character comment line loses its first 1023
// characters as a comment, and the 78 x after them become an entry. Exactly 1023 y leave the line
// end as an empty piece, which is skipped.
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
        // The stream overload's result is not checked here; only the appended entries are.
        readCommandFile(in, entries);
        EXPECT_EQ(entries, c.entries) << c.text.substr(0, 40);
    }
}

TEST(CommandFile, AppendsAfterTheEntriesAlreadyListed) {
    TempDir dir;
    writeFile(dir.file("cmds"), "# setup\nen acc\n\nquit\n");
    std::vector<std::string> entries = {"from -c"};
    // The path overload reports CommandFileRead::Read and appends after the entries already
    // present, skipping comment and blank lines.
    EXPECT_EQ(readCommandFile(dir.file("cmds"), entries), CommandFileRead::Read);
    EXPECT_EQ(entries, (std::vector<std::string>{"from -c", "en acc", "quit"}));
}

TEST(CommandFile, MissingOrUnreadablePathIsRefusedAndAddsNothing) {
    TempDir dir;
    std::vector<std::string> entries = {"kept"};
    EXPECT_EQ(readCommandFile(dir.file("missing"), entries), CommandFileRead::Inaccessible);
    // A directory, a missing file and an empty path are all Inaccessible, and none of them adds to
    // or clears the list.
    EXPECT_EQ(readCommandFile(dir.path(), entries), CommandFileRead::Inaccessible);  // a directory
    EXPECT_EQ(readCommandFile(std::string(), entries), CommandFileRead::Inaccessible);
    EXPECT_EQ(entries, std::vector<std::string>{"kept"});
}

TEST(CommandFile, ReadsFromAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "# piped\nen a\n";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The write end is closed before reading, so the reader meets end of file after the text
    // instead of waiting for more.
    close(fds[1]);
    std::vector<std::string> entries;
    // The pipe is opened by path through /proc/self/fd, which shows a non-regular file is read as
    // long as it can be opened.
    EXPECT_EQ(readCommandFile("/proc/self/fd/" + std::to_string(fds[0]), entries), CommandFileRead::Read);
    close(fds[0]);
    EXPECT_EQ(entries, std::vector<std::string>{"en a"});
}

namespace {

// A source that never ends, as a device such as /dev/zero: `fill` bytes for ever, counted.
class EndlessBuf : public std::streambuf {
public:
    // Each underflow hands out the same 4096-byte chunk again and adds its size to given_, so
    // given counts bytes offered to the reader, not bytes it consumed.
    explicit EndlessBuf(char fill) : chunk_(4096, fill) {}
    std::size_t given() const { return given_; }

protected:
    int_type underflow() override {
        given_ += chunk_.size();
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    std::string chunk_;
    std::size_t given_ = 0;
};

struct BoundCase {
    const char* label;
    std::string text;
    bool read;
};

}  // namespace

// The bound counts every byte the file holds: comments, blanks and line ends included.
TEST(CommandFile, HoldsAtMostTheBoundAndRefusesMoreLeavingTheListAlone) {
    // The bound is 2056. Traced: "# " (2) plus bound-8 c plus the line end (1) plus "help\n" (5)
    // is exactly the bound, one more c is bound+1 and is refused, and "en " (3) plus bound-4 x
    // plus the line end is again exactly the bound.
    const std::size_t bound = 2 * 1023 + 10;
    const BoundCase cases[] = {
        {"exactly the bound", "# " + std::string(bound - 8, 'c') + "\nhelp\n", true},
        {"one byte more", "# " + std::string(bound - 7, 'c') + "\nhelp\n", false},
        {"one byte more, no line end", "#" + std::string(bound, 'c'), false},
        {"long lines cut into pieces", "en " + std::string(bound - 4, 'x') + "\n", true},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::istringstream in(c.text);
        std::vector<std::string> entries = {"kept"};
        // With an explicit bound, the stream overload answers true when read and false when
        // refused; a refusal must leave "kept" as the only entry.
        EXPECT_EQ(readCommandFile(in, entries, bound), c.read);
        if (c.read) {
            EXPECT_GT(entries.size(), 1u);
        } else {
            EXPECT_EQ(entries, std::vector<std::string>{"kept"});
        }
    }
}

TEST(CommandFile, EndlessSourceIsRefusedOnceItPassesTheBound) {
    // Zero bytes, ordinary characters and line ends alone are all tried, so the bound applies
    // whether the input forms entries, blank lines or one endless line.
    for (char fill : {'\0', 'x', '\n'}) {
        SCOPED_TRACE(static_cast<int>(fill));
        EndlessBuf source(fill);
        std::istream in(&source);
        std::vector<std::string> entries;
        EXPECT_FALSE(readCommandFile(in, entries));
        EXPECT_TRUE(entries.empty());
        // Read up to the bound and the buffer holding the byte past it, not further.
        EXPECT_GT(source.given(), kMaxCommandFileBytes);
        // Reading stops within the chunk that carries the first byte past kMaxCommandFileBytes, so
        // an endless source ends after at most one chunk beyond the bound.
        EXPECT_LE(source.given(), kMaxCommandFileBytes + 4096);
    }
}
