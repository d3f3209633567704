// The sink behind an event output, on a pipe whose reader takes its time: a record is written
// whole or dropped and counted, a record the pipe took in part is completed before anything
// else, drops are reported once the pipe takes data again, and a reader that goes away is
// reported once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/event_sink.h"
#include "support/capture.h"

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

}  // namespace
