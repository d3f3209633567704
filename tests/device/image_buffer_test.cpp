// ImageBuffer: reader chosen by extension, the three error texts, reloading into one buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device/image_buffer.h"
#include "support/capture.h"
#include "support/run_binary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A C-array text whose raw bytes differ from its parsed bytes.
const std::string kArrayText = "static const unsigned char fw[] = {\n  0x01, 0x02,\n  0x1FF\n};\n";
// These are the bytes parsed from kArrayText, where 0x1FF keeps only its low 8 bits. The parsed
// image (3 bytes) therefore differs from the raw file, which shows which reader ran.
const Bytes kArrayBytes = {0x01, 0x02, 0xFF};

Bytes rawBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Returns an empty vector when data is null, so comparisons never read through a null pointer.
Bytes contentOf(const ImageBuffer& b) {
    return b.data ? Bytes(b.data, b.data + b.size) : Bytes();
}

// Each test gets a temporary directory and captured stderr, reset with recapture and read with
// capturedErr.
class ImageBufferTest : public qeltest::CaptureFixture {
protected:
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        qeltest::writeFile(path, content);
        return path;
    }
    // A missing throw returns "(no exception)", so it shows up as a text mismatch instead of
    // passing.
    template <typename F>
    static std::string thrown(F f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no exception)";
    }
    qeltest::TempDir dir_;
};

}  // namespace

// Only the exact lower-case extensions .h, .inc, .txt, .c and .cpp select the C-array reader; .H,
// .TXT, .hpp and no extension read raw bytes. Only the last extension counts: "img.bin.h" is an
// array and "img.h.bin" is not. The file inside "dir.v1.2" shows that a dot in a directory name is
// not taken as an extension.
TEST_F(ImageBufferTest, ReaderIsChosenByTheExactExtension) {
    // The directory is made first, so dir.v1.2/image can be written inside it.
    ASSERT_EQ(0, mkdir(dir_.file("dir.v1.2").c_str(), 0700));
    const struct {
        const char* name;
        bool array;
    } cases[] = {
        {"fw.bin", false}, {"img.h", true},    {"img.inc", true},   {"img.txt", true},
        {"img.c", true},   {"img.cpp", true},  {"img.H", false},    {"img.TXT", false},
        {"img.hpp", false}, {"noext", false},  {"dir.v1.2/image", false}, {"img.h.bin", false},
        {"img.bin.h", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, kArrayText);
        ImageBuffer buf;
        buf.load(path);
        EXPECT_EQ(c.array, buf.isArray);
        EXPECT_EQ(c.array ? kArrayBytes : rawBytes(kArrayText), contentOf(buf));
        EXPECT_EQ(c.array ? 3u : kArrayText.size(), buf.size);
    }
}

// Each case first loads a good image, so it also shows that a failed load leaves data null and
// size 0. load rejects an empty or missing path with its own texts. loadUnchecked skips those
// checks, and every failure becomes the format error. Only a malformed C array writes to stderr:
// the parser's syntax line.
TEST_F(ImageBufferTest, ErrorTexts) {
    const std::string bad = write("bad.h", "0x01, 0x02 };\n");
    const std::string missing = dir_.file("missing.bin");
    const struct {
        const char* what;
        std::string path;
        bool unchecked;
        const char* text;
        bool stderrLine;
    } cases[] = {
        {"empty path", "", false, "Invalid file path: Image path is empty", false},
        {"missing file", missing, false, "Invalid file path: File does not exist", false},
        {"empty path unchecked", "", true, "Invalid file format: Cannot read image file from disk", false},
        {"missing file unchecked", missing, true, "Invalid file format: Cannot read image file from disk", false},
        {"malformed C array", bad, false, "Invalid file format: Cannot read image file from disk", true},
        {"malformed C array unchecked", bad, true, "Invalid file format: Cannot read image file from disk", true},
        {"directory", dir_.path(), false, "Invalid file format: Cannot read image file from disk", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets capture, so only this case's stderr is compared.
        recapture();
        ImageBuffer buf;
        buf.load(write("good.bin", "abc"));  // a previous image is dropped by the failed load
        const std::string text = thrown([&] { c.unchecked ? buf.loadUnchecked(c.path) : buf.load(c.path); });
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(nullptr, buf.data);
        EXPECT_EQ(0u, buf.size);
        // After a failed load, release has nothing to free and must leave data null.
        buf.release();  // nothing left to free
        EXPECT_EQ(nullptr, buf.data);
        const std::string err = capturedErr();
        if (c.stderrLine) {
            EXPECT_EQ("Syntax error: Not a valid hexadecimal integer: 0x02 };\n", err);
        } else {
            EXPECT_EQ("", err);
        }
    }
}

// An empty binary file, a C array with no bytes and an empty text file all load with non-null data
// and size 0. That tells an empty image apart from a failed load, which leaves data null.
TEST_F(ImageBufferTest, EmptyImagesAreValid) {
    const std::string paths[] = {write("empty.bin", ""), write("empty.h", "unsigned char x[] = {};\n"),
                                 write("blank.txt", "")};
    for (const std::string& p : paths) {
        ImageBuffer buf;
        buf.load(p);
        EXPECT_NE(nullptr, buf.data) << p;
        EXPECT_EQ(0u, buf.size) << p;
    }
}

// Each load replaces the previous image, and isArray follows whichever reader ran last.
// Alternating text and binary exercises both kinds of release. A second release on an empty buffer
// must be harmless.
TEST_F(ImageBufferTest, LoadingTwiceFreesTheFirstImageTheMatchingWay) {
    const std::string text = write("first.txt", kArrayText);
    const std::string bin = write("second.bin", std::string("\x00\x10\x20", 3));
    ImageBuffer buf;
    buf.load(text);
    EXPECT_TRUE(buf.isArray);
    buf.load(bin);
    EXPECT_FALSE(buf.isArray);
    EXPECT_EQ(Bytes({0x00, 0x10, 0x20}), contentOf(buf));
    buf.load(text);
    EXPECT_TRUE(buf.isArray);
    EXPECT_EQ(kArrayBytes, contentOf(buf));
    buf.loadUnchecked(text);
    EXPECT_EQ(kArrayBytes, contentOf(buf));
    buf.release();
    EXPECT_EQ(nullptr, buf.data);
    buf.release();
}

// Move construction and move assignment hand over data and isArray and leave the source's data
// null. Assignment also replaces c's own binary image.
TEST_F(ImageBufferTest, MovingHandsOverTheImage) {
    ImageBuffer a;
    a.load(write("a.h", kArrayText));
    ImageBuffer b(std::move(a));
    EXPECT_EQ(nullptr, a.data);
    EXPECT_TRUE(b.isArray);
    EXPECT_EQ(kArrayBytes, contentOf(b));
    ImageBuffer c;
    c.load(write("c.bin", "xyz"));
    c = std::move(b);
    EXPECT_EQ(nullptr, b.data);
    EXPECT_TRUE(c.isArray);
    EXPECT_EQ(kArrayBytes, contentOf(c));
}
