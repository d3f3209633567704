// Whole-file readers for raw binary and C-array text images.
#include "device/image_file.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <new>

#include "platform/os.h"

namespace {

// Returns -1 for a non-hex character; callers test for >= 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// One piece of a data line: optional "0x"/"0X", one or more hex digits, optional u/U/l/L
// suffix letters, then blanks. Throws Poco::SyntaxException for any other form and for a value
// wider than 32 bits.
uint32_t parseHexPiece(const std::string& piece) {
    size_t i = 0;
    // The prefix is optional, so "ff" and "0xff" both give 255; "0x" alone has no digit and fails
    // below.
    if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
        i = 2;
    }
    const size_t firstDigit = i;
    uint64_t value = 0;
    for (; i < piece.size() && hexDigit(piece[i]) >= 0; ++i) {
        value = (value << 4) | static_cast<uint64_t>(hexDigit(piece[i]));
        // Checked after each digit, so 0x100000000 fails at its ninth digit while leading zeros,
        // as in 0x0000000001, do not raise the value.
        if (value > std::numeric_limits<uint32_t>::max()) {
            throw Poco::SyntaxException("Hexadecimal value wider than 32 bits", piece);
        }
    }
    if (i == firstDigit) {
        throw Poco::SyntaxException("Not a valid hexadecimal integer", piece);
    }
    // Suffix letters are skipped in any number and order, e.g. 0x1FuL.
    while (i < piece.size() && (piece[i] == 'u' || piece[i] == 'U' || piece[i] == 'l' || piece[i] == 'L')) {
        ++i;
    }
    while (i < piece.size() && isBlank(piece[i])) {
        ++i;
    }
    // Anything left after the suffix and blanks, such as a second value or a comment, rejects the
    // whole piece.
    if (i != piece.size()) {
        throw Poco::SyntaxException("Not a valid hexadecimal integer", piece);
    }
    return static_cast<uint32_t>(value);
}

void appendDataLine(const std::string& line, std::vector<uint8_t>& out) {
    // Empty pieces are dropped, so a trailing comma as in "0x01, 0x02," adds just two bytes.
    const Poco::StringTokenizer pieces(
        line, ",", Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& piece : pieces) {
        // Only the low byte is kept: 0x1234 is stored as 0x34.
        out.push_back(static_cast<uint8_t>(parseHexPiece(piece) & 0xFFu));
    }
}

}  // namespace

uint8_t* readBinaryFile(const char* path, uint32_t* size) {
    if (path == nullptr) {
        return nullptr;
    }
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    uint8_t* buffer = nullptr;
    bool ok = false;
    // The length comes from seeking to the end; lengths above the uint32 maximum are refused so
    // the size handed back always fits.
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ftello(file);
        if (end >= 0 && static_cast<uint64_t>(end) <= std::numeric_limits<uint32_t>::max() &&
            fseeko(file, 0, SEEK_SET) == 0) {
            const size_t length = static_cast<size_t>(end);
            // At least one byte, so that an empty file still gives a valid (non-null) buffer.
            buffer = static_cast<uint8_t*>(os_malloc(length > 0 ? length : 1));
            // A short read counts as failure, and size is written only after the full read
            // succeeds.
            if (buffer != nullptr && std::fread(buffer, 1, length, file) == length) {
                ok = true;
                if (size != nullptr) {
                    *size = static_cast<uint32_t>(length);
                }
            }
        }
    }
    // The file is closed on every path before the result is decided; a partly filled buffer is
    // then released.
    std::fclose(file);
    if (!ok) {
        os_free(buffer);
        return nullptr;
    }
    return buffer;
}

void freeBinaryFile(uint8_t* buffer) {
    os_free(buffer);
}

bool parseCArrayText(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    try {
        Poco::FileInputStream in(path, std::ios::in);
        std::string line;
        while (std::getline(in, line)) {
            Poco::trimInPlace(line);
            // The test is case-sensitive: only lines starting with lowercase "0x" after trimming
            // are data, so a line beginning with "0X" or a bare digit is skipped like a
            // declaration.
            if (line.compare(0, 2, "0x") == 0) {
                appendDataLine(line, out);
            }
        }
        // bad() marks a real read error; the normal end of file sets only eof and fail, which the
        // loop condition absorbs.
        if (in.bad()) {
            throw Poco::ReadFileException(path);
        }
        return true;
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unhandled exception" << std::endl;
    }
    out.clear();
    return false;
}

uint8_t* readCArrayFile(const char* path, uint32_t* size) {
    if (path == nullptr) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (!parseCArrayText(path, bytes)) {
        return nullptr;
    }
    // Keeps the count within the uint32 size the caller receives.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    // nothrow new answers null instead of throwing; for zero bytes it still returns a non-null
    // array, which gives the empty-image case its non-null result.
    uint8_t* array = new (std::nothrow) uint8_t[bytes.size()];
    if (array == nullptr) {
        return nullptr;
    }
    std::copy(bytes.begin(), bytes.end(), array);
    if (size != nullptr) {
        *size = static_cast<uint32_t>(bytes.size());
    }
    return array;
}

// Must pair with the new[] in readCArrayFile, not with os_free.
void freeArrayFile(uint8_t* buffer) {
    delete[] buffer;
}
