// Whole-file image readers: raw binary and C-array text, good and malformed files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/image_file.h"
#include "support/capture.h"
#include "support/run_binary.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ImageFileTest : public qeltest::CaptureFixture {
protected:
    std::string write(const std::string& name, const std::string& content) {
        const std::string path = dir_.file(name);
        qeltest::writeFile(path, content);
        return path;
    }
    // Counts newlines, to check that a failure prints exactly one line.
    static size_t lineCount(const std::string& text) {
        size_t n = 0;
        for (char c : text) n += (c == '\n');
        return n;
    }
    qeltest::TempDir dir_;
};

struct CArrayCase {
    const char* name;
    const char* text;
    bool ok;
    Bytes bytes;
};

// A line is data only when it starts, after blanks, with lower-case "0x". Other lines, such as
// declarations, braces or "0X12", are skipped. Data lines split at commas, and empty pieces are
// skipped. Later pieces may omit or capitalise the prefix, and u/U/l/L may end a piece. Each value
// must fit 32 bits, ignoring leading zeros, and keeps its low 8 bits. A brace, comment, blank,
// minus sign or bad digit inside a data line fails the file. A trailing '\r' is accepted.
const CArrayCase kCArrayCases[] = {
    {"declaration, data lines and brace",
     "const unsigned char img[] = {\n0x01, 0x02,\n   0xff\n};\n", true, {0x01, 0x02, 0xFF}},
    {"closing brace on a data line", "const unsigned char img[] = {\n0x01, 0x02 };\n", false, {}},
    {"upper-case X starts no data line", "0X12, 0x34\n0x56\n", true, {0x56}},
    {"later pieces may omit or capitalise the prefix", "0x01, 12, ab, 0XCD\n", true, {0x01, 0x12, 0xAB, 0xCD}},
    {"low 8 bits of a wider value", "0x1FF, 0xFFFFFFFF, 0x12345678\n", true, {0xFF, 0xFF, 0x78}},
    {"leading zeros do not widen a value", "0x0000000000012\n", true, {0x12}},
    {"value wider than 32 bits", "0x100000000\n", false, {}},
    {"integer suffix letters", "0x12u, 0x34UL, 0x56l, 0x78U ,\n", true, {0x12, 0x34, 0x56, 0x78}},
    {"empty pieces and trailing comma", "0x01,, ,0x02,\n", true, {0x01, 0x02}},
    {"carriage returns", "int a[] = {\r\n0x0a,\r\n0x0b\r\n};\r\n", true, {0x0A, 0x0B}},
    {"prefix without digits", "0x, 0x01\n", false, {}},
    {"blank inside a piece", "0x12 0x34\n", false, {}},
    {"comment after the numbers", "0x01, // first\n", false, {}},
    {"not a hex digit", "0x0g\n", false, {}},
    {"minus sign", "0x01, -1\n", false, {}},
    {"suffix before digits end", "0x1u2\n", false, {}},
    {"no data line at all", "// nothing here\nint x;\n", true, {}},
    {"empty file", "", true, {}},
};

}  // namespace

// out starts as {0x99}. Success must replace it with exactly the parsed bytes and print nothing.
// Failure must leave it empty and print one stderr line.
TEST_F(ImageFileTest, CArrayText) {
    for (const CArrayCase& c : kCArrayCases) {
        recapture();
        const std::string path = write("image.h", c.text);
        std::vector<uint8_t> out = {0x99};
        const bool ok = parseCArrayText(path, out);
        const std::string err = capturedErr();
        EXPECT_EQ(c.ok, ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(c.bytes, out) << c.name;
            EXPECT_EQ("", err) << c.name;
        } else {
            EXPECT_TRUE(out.empty()) << c.name;
            EXPECT_EQ(1u, lineCount(err)) << c.name << ": " << err;
        }
    }
}

// The returned array is released with freeArrayFile. "{ };" contains no data line, so it is a
// valid empty image: non-null data with size 0.
TEST_F(ImageFileTest, CArrayReaderReturnsAnArrayOfTheBytes) {
    const std::string path = write("img.txt", "0x10, 0x20,\n0x30\n");
    uint32_t size = 0;
    uint8_t* data = readCArrayFile(path.c_str(), &size);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(Bytes({0x10, 0x20, 0x30}), Bytes(data, data + size));
    freeArrayFile(data);

    const std::string empty = write("empty.c", "{ };\n");
    // The nonzero seed shows that size is written when the read succeeds.
    size = 77;
    data = readCArrayFile(empty.c_str(), &size);
    ASSERT_NE(nullptr, data) << "an image without bytes is valid";
    EXPECT_EQ(0u, size);
    freeArrayFile(data);
    EXPECT_EQ("", capturedErr());
}

// A failure returns null, leaves size at its seed, and prints one line. That line is either the
// parser's syntax error or a line naming the missing path.
TEST_F(ImageFileTest, CArrayReaderFailuresPrintOneLine) {
    const std::string bad = write("bad.inc", "0x01, 0x02 };\n");
    const struct {
        std::string path;
        const char* expectedErr;
    } cases[] = {
        {bad, "Syntax error: Not a valid hexadecimal integer: 0x02 };\n"},
        {dir_.file("missing.txt"), nullptr},  // the stream library's own "file not found" text
    };
    for (const auto& c : cases) {
        recapture();
        uint32_t size = 5;
        EXPECT_EQ(nullptr, readCArrayFile(c.path.c_str(), &size)) << c.path;
        EXPECT_EQ(5u, size);
        const std::string err = capturedErr();
        EXPECT_EQ(1u, lineCount(err)) << err;
        if (c.expectedErr) {
            EXPECT_EQ(c.expectedErr, err);
        } else {
            EXPECT_NE(std::string::npos, err.find(c.path)) << err;
        }
    }
}

TEST_F(ImageFileTest, BinaryReaderReadsEveryByte) {
    std::string content;
    // The file is 70000 bytes, more than 65535, and a zero is forced at index 10. A reader that
    // stopped at a zero byte or kept a 16-bit size would fail the comparison.
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<char>(i * 7));
    content[10] = '\0';
    const std::string path = write("fw.bin", content);
    uint32_t size = 0;
    uint8_t* data = readBinaryFile(path.c_str(), &size);
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(content.size(), size);
    EXPECT_EQ(content, std::string(reinterpret_cast<char*>(data), size));
    freeBinaryFile(data);

    // With a null size pointer the file is still read and data returned.
    data = readBinaryFile(path.c_str(), nullptr);  // the size pointer may be null
    EXPECT_NE(nullptr, data);
    freeBinaryFile(data);
}

TEST_F(ImageFileTest, BinaryReaderEmptyFileIsAValidEmptyImage) {
    const std::string path = write("empty.bin", "");
    uint32_t size = 99;
    uint8_t* data = readBinaryFile(path.c_str(), &size);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0u, size);
    freeBinaryFile(data);
}

// A missing file or a directory returns null and leaves size untouched, as does a null path. No
// reader failure prints anything to stdout or stderr.
TEST_F(ImageFileTest, BinaryReaderFailsSilently) {
    const std::string paths[] = {dir_.file("missing.bin"), dir_.path()};
    for (const std::string& p : paths) {
        uint32_t size = 3;
        EXPECT_EQ(nullptr, readBinaryFile(p.c_str(), &size)) << p;
        EXPECT_EQ(3u, size) << p;
    }
    EXPECT_EQ(nullptr, readBinaryFile(nullptr, nullptr));
    EXPECT_EQ("", capturedErr());
    EXPECT_EQ("", capturedOut());
}
