// libFuzzer target: the C-array image text reader. The input is written to a temporary file and
// read by parseCArrayText and readCArrayFile; both must agree with a plain reading of the format
// written here, and an accepted image written back as one data line must read the same again.
// Run with -close_fd_mask=2: a refused file is reported on standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/image_file.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// One piece: [0x|0X] hexdigits [uUlL]* blanks*, its value at most 32 bits wide.
bool pieceValue(const std::string& piece, uint8_t* out) {
    size_t i = 0;
    if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) i = 2;
    // Leading zeros do not widen a value.
    while (i + 1 < piece.size() && piece[i] == '0' && hexValue(piece[i + 1]) >= 0) ++i;
    const size_t first = i;
    uint32_t value = 0;
    while (i < piece.size() && hexValue(piece[i]) >= 0) {
        if (i - first == 8) return false;  // a ninth significant digit
        value = (value << 4) | static_cast<uint32_t>(hexValue(piece[i]));
        ++i;
    }
    if (i == first) return false;
    while (i < piece.size() && std::string("uUlL").find(piece[i]) != std::string::npos) ++i;
    while (i < piece.size() && isSpace(piece[i])) ++i;
    if (i != piece.size()) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

// The bytes of the text read line by line; false when a data line holds a bad piece.
bool referenceRead(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.compare(0, 2, "0x") != 0) continue;
        size_t p = 0;
        while (p <= line.size()) {
            size_t q = line.find(',', p);
            if (q == std::string::npos) q = line.size();
            const std::string piece = trim(line.substr(p, q - p));
            p = q + 1;
            if (piece.empty()) continue;
            uint8_t byte = 0;
            if (!pieceValue(piece, &byte)) return false;
            out.push_back(byte);
        }
    }
    return true;
}

std::string tempPath() {
    static std::string path;
    if (path.empty()) {
        // A memory file system when there is one: the file is rewritten for every input, and on a
        // disk each truncation costs more than the parse.
        const char* dir = std::getenv("TMPDIR");
        if (dir == nullptr || *dir == '\0') dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string name = std::string(dir) + "/fuzz_carray_XXXXXX";
        const int fd = mkstemp(&name[0]);
        if (fd < 0) std::abort();
        close(fd);
        path = name;
        std::atexit([] { unlink(path.c_str()); });
    }
    return path;
}

void writeText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = tempPath();
    writeText(path, text);

    std::vector<uint8_t> parsed{0xAB};
    const bool ok = parseCArrayText(path, parsed);
    std::vector<uint8_t> expected;
    const bool expectedOk = referenceRead(text, expected);
    if (ok != expectedOk) __builtin_trap();
    if (!ok && !parsed.empty()) __builtin_trap();  // a refused file leaves nothing behind
    if (ok && parsed != expected) __builtin_trap();

    uint32_t arraySize = 0xFFFFFFFFu;
    uint8_t* array = readCArrayFile(path.c_str(), &arraySize);
    if ((array != nullptr) != ok) __builtin_trap();
    if (array != nullptr) {
        if (arraySize != parsed.size() || std::vector<uint8_t>(array, array + arraySize) != parsed) __builtin_trap();
        freeArrayFile(array);
    }

    if (ok && !parsed.empty()) {
        // Written back as one data line, the image reads the same.
        std::string line;
        char piece[8];
        for (uint8_t b : parsed) {
            std::snprintf(piece, sizeof piece, "0x%02x,", b);
            line += piece;
        }
        writeText(path, "const unsigned char image[] = {\n" + line + "\n};\n");
        std::vector<uint8_t> again;
        if (!parseCArrayText(path, again) || again != parsed) __builtin_trap();
    }
    return 0;
}
