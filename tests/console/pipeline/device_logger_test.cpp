// FileDeviceLogger and parseLogLevelLetter.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/device_logger.h"
#include "support/capture.h"
#include "support/run_binary.h"

namespace {

TEST(ParseLogLevelLetterTest, FirstCharacterGivesTheLevel) {
    const struct {
        const char* value;
        int level;
    } cases[] = {
        {"1", 1}, {"E", 1}, {"error", 1},
        {"2", 2}, {"W", 2}, {"warning", 2},
        {"3", 3}, {"N", 3}, {"n", 3},
        {"4", 4}, {"I", 4}, {"info", 4},
        {"5", 5}, {"V", 5}, {"verbose", 5},
        {"6", 6}, {"D", 6}, {"debug", 6},
        {"7", 7}, {"8", 7}, {"A", 7}, {"all", 7}, {"Trace", 7}, {"t", 7},
        {"", 0}, {"0", 0}, {"9", 0}, {"x", 0}, {" 1", 0}, {"-1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseLogLevelLetter(c.value), c.level) << "'" << c.value << "'";
    }
    // The explicit length 2 keeps the embedded NUL, so the parser gets a string whose first
    // character is NUL and whose second is '1'. The expected 0 shows that the '1' after the NUL is
    // never used.
    EXPECT_EQ(parseLogLevelLetter(std::string("\0" "1", 2)), 0) << "a NUL first character";
}

class FileDeviceLoggerStdoutTest : public qeltest::CaptureFixture {};

// Both "stdout" and an empty path select standard output. The logger's destructor must leave
// stdout open, which the printf after the inner scope checks.
TEST_F(FileDeviceLoggerStdoutTest, StdoutAndEmptyPathWriteToStandardOutputAndLeaveItOpen) {
    for (const char* path : {"stdout", ""}) {
        {
            // The inner scope destroys the logger before the printf, so anything the destructor
            // writes lands before "after".
            FileDeviceLogger logger(path);
            for (char c : std::string("fw: boot\n")) {
                logger.putc(c);
            }
        }
        std::printf("after\n");  // standard output still usable
        std::fflush(stdout);
        EXPECT_EQ(capturedOut(), "fw: boot\nafter\n") << "path '" << path << "'";
        // Clears the captured output, so the check for the next path sees only its own text.
        recapture();
    }
}

// Standard output gets whole lines; a line longer than the line buffer and an unfinished last
// line still arrive complete.
TEST_F(FileDeviceLoggerStdoutTest, LongAndUnfinishedLinesLoseNothing) {
    // The text is fed one character at a time and must come out byte for byte. Nothing may be
    // split off, reordered or dropped at the long line or at the final text that has no newline.
    const std::string text = std::string(2500, 'x') + "\n" + std::string(1024, 'y') + "\nno line end";
    {
        FileDeviceLogger logger("stdout");
        for (char c : text) {
            logger.putc(c);
        }
    }
    // C stdio buffers stdout, so it is flushed before the captured output is read.
    std::fflush(stdout);
    EXPECT_EQ(capturedOut(), text);
}

TEST(FileDeviceLoggerTest, AppendsToTheFileAndFlushesAtEachLineEnd) {
    qeltest::TempDir dir;
    const std::string path = dir.file("device.log");
    // Existing content must survive, which shows that the logger opens the file for appending
    // rather than truncating it.
    qeltest::writeFile(path, "earlier\n");

    FileDeviceLogger logger(path);
    for (char c : std::string("abc")) {
        logger.putc(c);
    }
    // Characters stay buffered until a newline arrives, so the file still holds only its earlier
    // content.
    EXPECT_EQ(qeltest::readFile(path), "earlier\n") << "no line end yet";
    logger.putc('\n');
    EXPECT_EQ(qeltest::readFile(path), "earlier\nabc\n");
}

TEST(FileDeviceLoggerTest, CreatesAMissingFile) {
    qeltest::TempDir dir;
    const std::string path = dir.file("new.log");
    {
        FileDeviceLogger logger(path);
        logger.putc('x');
    }
    // The destructor writes the unterminated "x", which is still buffered when the logger goes.
    EXPECT_EQ(qeltest::readFile(path), "x") << "closing writes what is left";
}

TEST(FileDeviceLoggerTest, UnopenableFileThrows) {
    qeltest::TempDir dir;
    // The parent directory does not exist, so the open fails inside the constructor.
    const std::string path = dir.file("missing/device.log");
    try {
        FileDeviceLogger logger(path);
        FAIL() << "the constructor must throw";
    } catch (const std::runtime_error& e) {
        // The message quotes the path exactly as it was given.
        EXPECT_EQ(std::string(e.what()), "Cannot open '" + path + "' for logging device messages");
    }
}

}  // namespace
