// Result lines of the module comparison driver. The same sources run on the host (against the
// host build of the modules) and on an emulated Cortex-M4F (against the delivered objects); the
// test compares the two outputs line by line.
//
// A line is "<entry> <index>:" followed by one token per result value, every value in hex:
//   xxxxxxxx            a 32-bit integer (fixed point, counts, flags); must be equal bit for bit
//   f:xxxxxxxx          a float by its bit pattern; equal bits, or both NaN
//   d:xxxxxxxxxxxxxxxx  a double by its bit pattern; likewise
//   f~N: / d~N:         a float or double that may differ by up to N units in the last place,
//                       because it depends on the C library's maths functions (newlib on the
//                       target, glibc on the host). Give the reason beside every bound.
//   i~N:xxxxxxxx        an integer computed from such a value (a fixed-point result of a
//                       float step), that may differ by up to N; likewise with its reason.
// Freestanding: no library, no heap, no static constructors.
#ifndef QEL_TESTS_MODULES_VECTORS_QELV_H
#define QEL_TESTS_MODULES_VECTORS_QELV_H

#include <stdint.h>

namespace qelv {

// Platform sink: appends bytes to the output (host: standard output; target: semihosting).
void write(const char* text, uint32_t length);

// The words of a record of whole int32 words, read as little-endian words of its bytes.
template <typename T>
void recordWords(const T& record, int32_t* out)
{
    static_assert(sizeof(T) % 4 == 0, "a record of whole words");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (uint32_t w = 0; w < sizeof(T) / 4; ++w)
        out[w] = (int32_t)((uint32_t)bytes[4 * w] | (uint32_t)bytes[4 * w + 1] << 8 | (uint32_t)bytes[4 * w + 2] << 16 |
                           (uint32_t)bytes[4 * w + 3] << 24);
}

class Line {
public:
    Line(const char* entry, uint32_t index);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& i(int32_t v);
    Line& u(uint32_t v);
    Line& i64(int64_t v);
    Line& v(const int32_t* values, int n);
    // Every word of a record (little-endian words of its bytes).
    template <typename T>
    Line& record(const T& r)
    {
        int32_t w[sizeof(T) / 4];
        recordWords(r, w);
        return v(w, (int)(sizeof(T) / 4));
    }
    // An integer, or integers, within a bound (see above).
    Line& ib(int32_t v, uint32_t bound);
    Line& iv(const int32_t* values, int n, uint32_t bound);
    Line& f(float v, uint32_t ulps = 0);
    Line& fv(const float* values, int n, uint32_t ulps = 0);
    Line& d(double v, uint32_t ulps = 0);
    Line& dv(const double* values, int n, uint32_t ulps = 0);
};

// Edge values shared by every entry point: zero, +-1, the int32 limits, the q30/q29/q15 ones
// and the saturation and scaling points the module tests use.
extern const int32_t kEdges[];
extern const uint32_t kEdgeCount;
// Pseudo-random inputs per entry point, after the edge values.
const uint32_t kRandomCount = 2000;

// Inputs of one entry point: a fixed seed derived from the entry's name, so that adding or
// reordering entries leaves the others' inputs unchanged.
class Inputs {
public:
    explicit Inputs(const char* entry);
    // Single-argument sweep: the edge values, then random values of every magnitude.
    uint32_t count() const { return kEdgeCount + kRandomCount; }
    int32_t at(uint32_t k);
    // Two-argument sweep: every pair of edge values, then random pairs.
    uint32_t pairCount() const { return kEdgeCount * kEdgeCount + kRandomCount; }
    void pairAt(uint32_t k, int32_t* a, int32_t* b);

    // n values for the single-argument sweep's step k: edge values in rotation, then random ones.
    void vecAt(uint32_t k, int32_t* out, int n);

    uint32_t bits();
    // Random sign and magnitude: a full 32-bit pattern shifted right by 0..31.
    int32_t any();
    // Uniform in [lo, hi].
    int32_t range(int32_t lo, int32_t hi);
    // Uniform in [lo, hi) with 24 random bits.
    float real(float lo, float hi);
    void anyN(int32_t* out, int n);
    void rangeN(int32_t* out, int n, int32_t lo, int32_t hi);
    void realN(float* out, int n, float lo, float hi);
private:
    uint32_t state_;
};

// Sweeps of the common signatures; each line holds the inputs, then the results.
// int32 f(int32) over the single-argument sweep.
template <typename F>
void unary(const char* entry, F f)
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        const int32_t x = in.at(k);
        Line(entry, k).i(x).i(f(x));
    }
}

// int32 f(int32, int32) over the two-argument sweep.
template <typename F>
void binary(const char* entry, F f)
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.pairCount(); ++k) {
        int32_t a, b;
        in.pairAt(k, &a, &b);
        Line(entry, k).i(a).i(b).i(f(a, b));
    }
}

// int32 f(int32, int32* exponent) over the single-argument sweep: mantissa and exponent.
template <typename F>
void withExponent(const char* entry, F f)
{
    Inputs in(entry);
    for (uint32_t k = 0; k < in.count(); ++k) {
        const int32_t x = in.at(k);
        int32_t e = 0x5A5A5A5A;  // shows an exponent left unwritten
        const int32_t m = f(x, &e);
        Line(entry, k).i(x).i(m).i(e);
    }
}

}  // namespace qelv

#endif
