// Line formatting and input generation of the module comparison driver (see qelv.h).
#include "tests/modules/vectors/qelv.h"

namespace qelv {

namespace {

// Lowercase digits for hexToken, indexed by one nibble.
const char kHex[] = "0123456789abcdef";

// Counts the length up to the terminating zero and writes the characters without it.
void text(const char* s)
{
    uint32_t n = 0;
    while (s[n]) ++n;
    write(s, n);
}

// Emits a space, the prefix, then the lowest `digits` nibbles of v, most significant first; v 0x1F
// with 8 digits gives " 0000001f".
void hexToken(const char* prefix, uint64_t v, int digits)
{
    char buf[24];
    int n = 0;
    buf[n++] = ' ';
    for (const char* p = prefix; *p; ++p) buf[n++] = *p;
    for (int i = digits - 1; i >= 0; --i) buf[n++] = kHex[(v >> (4 * i)) & 0xF];
    write(buf, (uint32_t)n);
}

// "f:" or "f~N:" for a bound of N units in the last place ('i', 'f' or 'd').
void boundedToken(char kind, uint64_t bits, int digits, uint32_t ulps)
{
    // A nonzero bound is written in decimal between '~' and ':'; ulps 12 is built as "21" in rev
    // and copied back reversed, giving "f~12:", while zero gives "f:".
    char prefix[16];
    int n = 0;
    prefix[n++] = kind;
    if (ulps) {
        prefix[n++] = '~';
        char rev[10];
        int r = 0;
        do {
            rev[r++] = (char)('0' + ulps % 10);
            ulps /= 10;
        } while (ulps);
        while (r) prefix[n++] = rev[--r];
    }
    prefix[n++] = ':';
    prefix[n] = 0;
    hexToken(prefix, bits, digits);
}

uint32_t floatBits(float v)
{
    // Copies the float's bit pattern, so NaNs and signed zeros print as their exact bits.
    union {
        float f;
        uint32_t u;
    } b;
    b.f = v;
    return b.u;
}

uint64_t doubleBits(double v)
{
    union {
        double d;
        uint64_t u;
    } b;
    b.d = v;
    return b.u;
}

}  // namespace

// Writes the entry name, then the index in decimal with a leading space and trailing colon; index
// 305 gives " 305:".
Line::Line(const char* entry, uint32_t index)
{
    text(entry);
    char rev[12];
    int r = 0;
    do {
        rev[r++] = (char)('0' + index % 10);
        index /= 10;
    } while (index);
    char buf[14];
    int n = 0;
    buf[n++] = ' ';
    while (r) buf[n++] = rev[--r];
    buf[n++] = ':';
    write(buf, (uint32_t)n);
}

// Ends the line, so a temporary Line finishes at the end of the statement that built it.
Line::~Line() { write("\n", 1); }

// Prints the two's-complement pattern: −1 becomes ffffffff.
Line& Line::i(int32_t v) { return u((uint32_t)v); }

Line& Line::u(uint32_t v)
{
    hexToken("", v, 8);
    return *this;
}

Line& Line::i64(int64_t v)
{
    hexToken("", (uint64_t)v, 16);
    return *this;
}

Line& Line::v(const int32_t* values, int n)
{
    for (int k = 0; k < n; ++k) i(values[k]);
    return *this;
}

Line& Line::ib(int32_t v, uint32_t bound)
{
    // A zero bound falls back to the plain token with no "i" prefix.
    if (bound == 0) return i(v);
    boundedToken('i', (uint32_t)v, 8, bound);
    return *this;
}

Line& Line::iv(const int32_t* values, int n, uint32_t bound)
{
    for (int k = 0; k < n; ++k) ib(values[k], bound);
    return *this;
}

Line& Line::f(float v, uint32_t ulps)
{
    boundedToken('f', floatBits(v), 8, ulps);
    return *this;
}

Line& Line::fv(const float* values, int n, uint32_t ulps)
{
    for (int k = 0; k < n; ++k) f(values[k], ulps);
    return *this;
}

Line& Line::d(double v, uint32_t ulps)
{
    boundedToken('d', doubleBits(v), 16, ulps);
    return *this;
}

Line& Line::dv(const double* values, int n, uint32_t ulps)
{
    for (int k = 0; k < n; ++k) d(values[k], ulps);
    return *this;
}

const int32_t kEdges[] = {
    0,           1,           -1,          2,           -2,          INT32_MIN,   INT32_MIN + 1, INT32_MAX,
    INT32_MAX - 1,
    0x40000000,  -0x40000000, 0x3FFFFFFF,  0x20000000,  -0x20000000, 0x10000,     0x8000,        -0x8000,
    0x7FFF,      0xFFFF,
    744261117,   744261118,   1488522236,  1488522237,  // the scaling window of the q30 inverse square root
    22712,       22713,       45426,       45427,       // the q15 window
    0x2000000,   0x2000001,   -0x2000000,               // the direct range of the q30 sine
};
// Counts the edge table, which at, pairAt and vecAt use as the boundary between edge and random
// inputs.
const uint32_t kEdgeCount = sizeof(kEdges) / sizeof(kEdges[0]);

Inputs::Inputs(const char* entry)
{
    // FNV-1a of the name; a zero state would stall the generator.
    uint32_t h = 2166136261u;
    for (const char* p = entry; *p; ++p) h = (h ^ (uint8_t)*p) * 16777619u;
    state_ = h ? h : 1;
}

uint32_t Inputs::bits()
{
    // xorshift32
    uint32_t x = state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state_ = x;
    return x;
}

int32_t Inputs::any()
{
    // Two draws: the first picks a shift of 0..31, the second is the pattern shifted
    // arithmetically, so magnitudes spread over every bit length and a shift of 31 gives 0 or −1.
    const uint32_t shift = bits() % 32;
    return (int32_t)bits() >> shift;
}

int32_t Inputs::range(int32_t lo, int32_t hi)
{
    // The span is taken unsigned so the full int32 range works; there span + 1 would wrap to 0, so
    // the raw bits are used instead; range(−4, 4) gives bits() % 9 − 4.
    const uint32_t span = (uint32_t)hi - (uint32_t)lo;
    const uint32_t r = span == 0xFFFFFFFFu ? bits() : bits() % (span + 1);
    return (int32_t)((uint32_t)lo + r);
}

float Inputs::real(float lo, float hi)
{
    // The top 24 bits divided by 2^24 give a value in [0, 1).
    const float unit = (float)(bits() >> 8) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * unit;
}

int32_t Inputs::at(uint32_t k) { return k < kEdgeCount ? kEdges[k] : any(); }

void Inputs::pairAt(uint32_t k, int32_t* a, int32_t* b)
{
    // The first kEdgeCount² steps walk every pair row by row: k / kEdgeCount picks a, k %
    // kEdgeCount picks b.
    if (k < kEdgeCount * kEdgeCount) {
        *a = kEdges[k / kEdgeCount];
        *b = kEdges[k % kEdgeCount];
    } else {
        *a = any();
        *b = any();
    }
}

void Inputs::vecAt(uint32_t k, int32_t* out, int n)
{
    if (k < kEdgeCount) {
        // Rotates through the edge table with stride 7, so step 0 with n 3 yields edges 0, 7 and
        // 14.
        for (int c = 0; c < n; ++c) out[c] = kEdges[(k + (uint32_t)c * 7) % kEdgeCount];
    } else {
        anyN(out, n);
    }
}

void Inputs::anyN(int32_t* out, int n)
{
    for (int k = 0; k < n; ++k) out[k] = any();
}

void Inputs::rangeN(int32_t* out, int n, int32_t lo, int32_t hi)
{
    for (int k = 0; k < n; ++k) out[k] = range(lo, hi);
}

void Inputs::realN(float* out, int n, float lo, float hi)
{
    for (int k = 0; k < n; ++k) out[k] = real(lo, hi);
}

}  // namespace qelv
