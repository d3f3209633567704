// Named pipes as FIFOs: failure texts, writing to a real reader, create mode, no double close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/named_pipe.h"
#include "support/run_binary.h"
#include "support/wait_until.h"

namespace {

// Reads a descriptor to its end.
std::string readAll(int fd) {
    // Reads until read returns 0, which for a FIFO means every writer has closed, or fails with
    // anything but EINTR; an interrupted read is retried, and the bytes gathered so far are
    // returned either way.
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return data;
}

// Readers are opened with O_NONBLOCK so that open returns without a writer; clearing the flag
// afterwards makes readAll wait for data or EOF instead of stopping at the first EAGAIN.
void setBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// Waits (briefly) until a path exists.
bool waitForPath(const std::string& path) {
    // Polls stat for up to five seconds and is true as soon as the path exists in any form.
    return qeltest::waitUntil(
        [&] {
            struct stat st;
            return stat(path.c_str(), &st) == 0;
        },
        std::chrono::seconds(5));
}

// Returns the text of the runtime_error thrown by a non-connecting open, after checking that the
// failed open left the pipe closed; a successful open yields "(no error)", so the callers'
// comparisons fail visibly.
std::string openError(const std::string& path, bool write, bool create) {
    NamedPipe pipe;
    try {
        pipe.open(path, write, create, false);
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(pipe.isOpen());
        return e.what();
    }
    return "(no error)";
}

class NamedPipeTest : public ::testing::Test {
protected:
    // A fresh temporary directory for each test, so the FIFO names never collide between tests.
    qeltest::TempDir dir_;
};

}  // namespace

TEST_F(NamedPipeTest, ClosedPipe) {
    NamedPipe pipe;
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_EQ(nullptr, pipe.file());
    pipe.close();  // harmless
    EXPECT_FALSE(pipe.isOpen());
}

TEST_F(NamedPipeTest, OpenForWritingFailures) {
    const std::string fifo = dir_.file("noreader");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string regular = dir_.file("regular.txt");
    qeltest::writeFile(regular, "keep me");
    // Every case must fail with the same text, whatever the reason.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir_.file("nosuch"), "missing path"},
        {regular, "a regular file"},
        {dir_.path(), "a directory"},
        {fifo, "a FIFO without reader"},
        {"", "an empty name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("Cannot open pipe '" + c.path + "'", openError(c.path, true, false)) << c.why;
    }
    EXPECT_EQ("keep me", qeltest::readFile(regular));  // never truncated or written
}

TEST_F(NamedPipeTest, LinesWrittenThroughTheStreamReachARealReader) {
    const std::string path = dir_.file("events");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    // The read end is opened first, so the pipe's write open below finds a reader instead of
    // failing like the "noreader" case.
    const int readFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readFd, 0);

    NamedPipe pipe;
    pipe.open(path, true, false, false);
    ASSERT_TRUE(pipe.isOpen());

    std::string received;
    setBlocking(readFd);
    std::thread reader([&] { received = readAll(readFd); });

    // More than a pipe buffer holds, so the reader must drain while we write.
    std::string expected;
    FILE* out = pipe.file();
    ASSERT_NE(nullptr, out);
    // 4000 lines of 35 bytes make 140000 bytes, so fputs blocks unless the reader thread keeps
    // draining.
    for (int i = 0; i < 4000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "EVENT D SENSOR_ACCELEROMETER %05d\n", i);
        expected += line;
        ASSERT_GT(std::fputs(line, out), 0);
    }
    // The pipe is still open afterwards, so file() hands out a stream on a descriptor of its own.
    EXPECT_EQ(0, std::fclose(out));  // closes only the stream's own descriptor
    EXPECT_TRUE(pipe.isOpen());
    pipe.close();
    EXPECT_FALSE(pipe.isOpen());

    // readAll only returns once the stream's descriptor and the pipe's descriptor are both closed,
    // so the join has to come after pipe.close().
    reader.join();  // EOF only once both descriptors are closed
    ::close(readFd);
    EXPECT_EQ(expected, received);
}

TEST_F(NamedPipeTest, StreamsAreIndependentOfThePipe) {
    const std::string path = dir_.file("dup");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const int readFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readFd, 0);

    NamedPipe pipe;
    pipe.open(path, true, false, false);
    FILE* first = pipe.file();
    FILE* second = pipe.file();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Each file() call yields a separate descriptor, which is why closing the pipe leaves both
    // streams writable.
    EXPECT_NE(fileno(first), fileno(second));
    pipe.close();  // the streams stay usable after the pipe is closed
    EXPECT_GT(std::fputs("a\n", first), 0);
    EXPECT_EQ(0, std::fclose(first));
    EXPECT_GT(std::fputs("b\n", second), 0);
    EXPECT_EQ(0, std::fclose(second));

    setBlocking(readFd);
    // Each fclose flushes its stream, so the two lines arrive in the order the streams were
    // closed.
    EXPECT_EQ("a\nb\n", readAll(readFd));
    ::close(readFd);
}

TEST_F(NamedPipeTest, OpenForReadingAnExistingFifo) {
    const std::string path = dir_.file("in");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    NamedPipe pipe;
    pipe.open(path, false, false, false);
    ASSERT_TRUE(pipe.isOpen());
    // The writer connects first: a FIFO read with no writer at all ends at once.
    const int writeFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writeFd, 0);
    std::thread writer([&] {
        EXPECT_EQ(6, ::write(writeFd, "hello\n", 6));
        ::close(writeFd);
    });
    FILE* in = pipe.file();
    ASSERT_NE(nullptr, in);
    char line[32] = {};
    // fgets blocks until the writer thread's line arrives.
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, in));
    EXPECT_STREQ("hello\n", line);
    writer.join();
    std::fclose(in);
    // Opening for reading without create fails on a missing path with the same text as opening for
    // writing.
    EXPECT_EQ("Cannot open pipe '" + dir_.file("none") + "'", openError(dir_.file("none"), false, false));
}

TEST_F(NamedPipeTest, CreateAndConnectWaitsForTheReader) {
    const std::string path = dir_.file("server");
    std::string received;
    std::thread client([&] {
        ASSERT_TRUE(waitForPath(path));
        // A blocking read open waits for a writer, which pairs it with the pipe's connecting open
        // on the main thread.
        const int fd = ::open(path.c_str(), O_RDONLY);  // connects to the waiting server end
        ASSERT_GE(fd, 0);
        received = readAll(fd);
        ::close(fd);
    });
    NamedPipe pipe;
    // The arguments are write, create and connect; with connect set, open returns only after the
    // client thread has opened the FIFO for reading.
    pipe.open(path, true, true, true);
    ASSERT_TRUE(pipe.isOpen());

    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The FIFO is created with permission bits 0600.
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    FILE* out = pipe.file();
    ASSERT_NE(nullptr, out);
    std::fputs("line 1\nline 2\n", out);
    std::fclose(out);
    pipe.close();
    client.join();
    EXPECT_EQ("line 1\nline 2\n", received);
    EXPECT_NE(0, stat(path.c_str(), &st)) << "the FIFO made by the pipe is removed on close";
}

TEST_F(NamedPipeTest, CreateWithoutConnectReturnsAtOnce) {
    for (bool write : {true, false}) {
        const std::string path = dir_.file(write ? "out" : "in");
        NamedPipe pipe;
        // With connect unset, open returns with no peer in either direction, and close removes the
        // FIFO it created.
        pipe.open(path, write, true, false);
        EXPECT_TRUE(pipe.isOpen()) << write;
        pipe.close();
        struct stat st;
        EXPECT_NE(0, stat(path.c_str(), &st)) << write;
    }
}

TEST_F(NamedPipeTest, CreateFailsOnAnExistingPath) {
    const std::string regular = dir_.file("taken");
    qeltest::writeFile(regular, "data");
    // Creating refuses a path that already exists and leaves its content untouched; a missing
    // parent directory gives the same message.
    EXPECT_EQ("Cannot create named pipe '" + regular + "'", openError(regular, true, true));
    EXPECT_EQ("data", qeltest::readFile(regular));
    const std::string noDir = dir_.file("missing/dir/pipe");
    EXPECT_EQ("Cannot create named pipe '" + noDir + "'", openError(noDir, true, true));
}

TEST_F(NamedPipeTest, ReopeningClosesThePreviousPipe) {
    const std::string a = dir_.file("a");
    const std::string b = dir_.file("b");
    NamedPipe pipe;
    pipe.open(a, true, true, false);
    // The second open on the same object closes the first pipe and removes its FIFO.
    pipe.open(b, true, true, false);
    struct stat st;
    EXPECT_NE(0, stat(a.c_str(), &st)) << "the first FIFO was closed and removed";
    EXPECT_EQ(0, stat(b.c_str(), &st));
    EXPECT_TRUE(pipe.isOpen());
}
