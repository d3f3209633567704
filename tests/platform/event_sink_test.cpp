// The sink behind an event output, on a pipe whose reader takes its time: a record is written
// whole or dropped and counted, a record the pipe took in part is completed before anything
// else, drops are reported once the pipe takes data again, and a reader that goes away is
// reported once. A regular file that reaches its size limit part way through a record ends with
// the last whole record, and what is written there later follows it. What an event output opens
// on: files, FIFOs with a reader and character devices (a terminal, /dev/null).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event_sink.h"
#include "support/capture.h"
#include "support/event_output_target.h"
#include "support/run_binary.h"
#include "support/wait_until.h"

namespace {

class EventSinkTest : public qeltest::CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        // The smallest pipe: one page.
        capacity_ = ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity_, 0);
    }
    void TearDown() override {
        for (int fd : fds_) {
            if (fd != -1) ::close(fd);
        }
        CaptureFixture::TearDown();
    }

    std::string drain() {
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        return got;
    }

    int fds_[2] = {-1, -1};
    int capacity_ = 0;
};

TEST_F(EventSinkTest, ARecordTakenInPartIsCompletedBeforeTheNextAndDropsAreReported) {
    const std::string first(static_cast<size_t>(capacity_) + 1000, 'a');
    const std::string second(100, 'b');
    const std::string third(100, 'c');
    EventSink sink(fds_[1], "p", false);
    sink.write(first.data(), first.size());     // the pipe takes one page of it
    sink.write(second.data(), second.size());   // no room: dropped
    EXPECT_EQ(sink.dropped(), 1u);
    EXPECT_EQ(capturedErr(), "");  // not reported while the pipe is full
    recapture();
    std::string got = drain();
    sink.write(third.data(), third.size());     // the rest of the first, then this one
    got += drain();
    EXPECT_EQ(got, first + third);
    EXPECT_EQ(capturedErr(), "1 events dropped: 'p' did not take them\n");
    EXPECT_EQ(sink.dropped(), 0u);
    EXPECT_FALSE(sink.failed());
}

TEST_F(EventSinkTest, AReaderThatGoesAwayIsReportedOnceAndNothingMoreIsWritten) {
    EventSink sink(fds_[1], "p", false);
    sink.write("x\n", 2);
    ::close(fds_[0]);
    fds_[0] = -1;
    for (int i = 0; i < 3; ++i) sink.write("y\n", 2);
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(capturedErr(),
              "Cannot write events to 'p': Broken pipe. No more events are written there.\n");
}

TEST_F(EventSinkTest, DropsNotReportedYetAreReportedAtTheClose) {
    const std::string fill(static_cast<size_t>(capacity_), 'a');
    {
        EventSink sink(fds_[1], "p", false);
        sink.write(fill.data(), fill.size());
        sink.write("b\n", 2);
        sink.write("c\n", 2);
    }
    EXPECT_EQ(capturedErr(), "2 events dropped: 'p' did not take them\n");
    EXPECT_EQ(drain(), fill);
}

// A writer may hand a record to the stream's own sink in place of the stream: the record lands
// between what the stream flushed before and after it, and drops of both count together.
TEST_F(EventSinkTest, AStreamsSinkTakesRecordsInLineWithTheStream) {
    FILE* stream = openEventStream(fds_[1], "p", false);
    ASSERT_NE(stream, nullptr);
    EventSink* sink = eventStreamSink(stream);
    ASSERT_NE(sink, nullptr);
    std::fputs("a\n", stream);
    std::fflush(stream);
    sink->write("b\n", 2);
    std::fputs("c\n", stream);
    std::fflush(stream);
    EXPECT_EQ(drain(), "a\nb\nc\n");

    const std::string fill(static_cast<size_t>(capacity_), 'f');
    sink->write(fill.data(), fill.size());
    std::fputs("d\n", stream);
    std::fflush(stream);
    sink->write("e\n", 2);
    EXPECT_EQ(sink->dropped(), 2u);
    std::fclose(stream);
    EXPECT_EQ(capturedErr(), "2 events dropped: 'p' did not take them\n");
    EXPECT_EQ(eventStreamSink(stdout), nullptr);  // only event streams have one
}

// How a record reaches a file that fills up.
struct FullFileCase {
    const char* name;
    int openFlags;        // beyond O_WRONLY | O_CREAT | O_CLOEXEC
    bool throughStream;   // written to openEventStream and flushed, as "log on" does
    const char* before;   // already in the file
    std::size_t recordSize;
};

const FullFileCase kFullFileCases[] = {
    {"own offset", 0, false, "", 64},
    {"appended", O_APPEND, false, "earlier text\n", 64},
    {"stream", 0, true, "", 75},
    {"appended stream", O_APPEND, true, "earlier text\n", 75},
};

constexpr rlim_t kFileLimit = 1000;

// The i-th record: recordSize bytes, a line end the last.
std::string fullFileRecord(std::size_t i, std::size_t recordSize) {
    std::string r = "record " + std::to_string(i) + " ";
    r.resize(recordSize - 1, 'x');
    return r + "\n";
}

// In a child with a file size limit of kFileLimit (SIGXFSZ ignored, so a write past it fails with
// EFBIG): records to the sink until it fails, a few more, then, with the limit lifted, a line
// written straight to the descriptor, as other output sharing it would be. Standard error goes
// to errPath.
[[noreturn]] void fillFileInChild(const FullFileCase& c, const std::string& path,
                                 const std::string& errPath) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err == -1 || ::dup2(err, STDERR_FILENO) == -1) _exit(10);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | c.openFlags, 0600);
    if (fd == -1) _exit(11);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(12);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = kFileLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(13);
    FILE* stream = c.throughStream ? openEventStream(fd, "f", false) : nullptr;
    EventSink* sink = c.throughStream ? eventStreamSink(stream) : new EventSink(fd, "f", false);
    if (sink == nullptr) _exit(14);
    for (std::size_t i = 0, after = 0; i < 1000 && after < 3; ++i) {
        if (sink->failed()) ++after;
        const std::string r = fullFileRecord(i, c.recordSize);
        if (c.throughStream) {
            std::fputs(r.c_str(), stream);
            std::fflush(stream);
        } else {
            sink->write(r.data(), r.size());
        }
    }
    if (!sink->failed()) _exit(15);
    if (c.throughStream) {
        std::fclose(stream);
    } else {
        delete sink;
    }
    limit.rlim_cur = hard;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(16);
    if (::write(fd, "later\n", 6) != 6) _exit(17);
    _exit(0);
}

TEST(EventSinkFullFile, ARecordThatDoesNotFitIsCutBackAndTheLossReportedOnce) {
    for (const FullFileCase& c : kFullFileCases) {
        SCOPED_TRACE(c.name);
        qeltest::TempDir dir;
        const std::string path = dir.file("f");
        const std::string errPath = dir.file("err");
        qeltest::writeFile(path, c.before);
        const pid_t pid = ::fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) fillFileInChild(c, path, errPath);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);

        // Every record that fits, whole; none of the one that did not; the later line after them.
        std::string expected = c.before;
        const std::size_t room = kFileLimit - expected.size();
        ASSERT_NE(room % c.recordSize, 0u) << "the case must end part way through a record";
        for (std::size_t i = 0; i < room / c.recordSize; ++i) expected += fullFileRecord(i, c.recordSize);
        EXPECT_EQ(qeltest::readFile(path), expected + "later\n");
        EXPECT_EQ(qeltest::readFile(errPath),
                  "Cannot write events to 'f': File too large. No more events are written there.\n");
    }
}

// A regular file is created or emptied; a FIFO with a reader, a terminal and /dev/null are opened
// as they are and take a record at once. A FIFO without reader, a directory and a socket are
// refused at once, and left as they were.
TEST(OpenEventFile, OpensFilesFifosWithReaderAndCharacterDevicesOnly) {
    const std::string record = "EVENT D SENSOR_ACCELEROMETER\n";
    for (const qeltest::OutputTargetCase& c : qeltest::outputTargetCases()) {
        SCOPED_TRACE(c.name);
        qeltest::TempDir dir;
        qeltest::OutputTargetPath target(c.target, dir);
        ASSERT_FALSE(target.path().empty());
        const int fd = openEventFile(target.path());
        if (!c.opens) {
            EXPECT_EQ(fd, -1);
            if (fd != -1) ::close(fd);
            EXPECT_TRUE(target.unchanged());
            continue;
        }
        ASSERT_NE(fd, -1) << std::strerror(errno);
        {
            qeltest::StdCapture capture;
            EventSink sink(fd, c.name, true);
            sink.write(record.data(), record.size());
            EXPECT_FALSE(sink.failed());
            EXPECT_EQ(sink.dropped(), 0u);
            capture.stop();
            EXPECT_EQ(capture.err(), "");
        }
        if (target.readable()) {
            EXPECT_TRUE(qeltest::waitUntil([&] { return target.received() == record; },
                                           std::chrono::milliseconds(5000)))
                << target.received();
        }
    }
}

}  // namespace
