// Payload descriptors: parsing (token forms, limits, failures), decoding on the LSB-first bit
// cursor, and encoding text lines into records.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/data_descriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- parsing ---

struct FieldShape {
    // FieldShape lists the DescriptorField members that GivesTheFields compares one by one; kind
    // holds one of the DESCRIPTOR_* constants, aliased below as U, S, F and C.
    int32_t kind;
    int32_t width;
    // Fraction bits from a qN suffix, or 0 when the token has none; s16q15 gives 15.
    int32_t q;
    // Set by a leading #, * or - mark. A skipped field still takes its bits in the record but
    // yields no value, so the test leaves it out of the valueCount tally.
    bool skip;
    // Position within a repeat, counting down in field order. For example, s16[3] gives indices 2,
    // 1, 0, and a field that is not repeated has 0.
    int32_t index;
    bool bigEndian;
};

struct ParseCase {
    const char* name;
    const char* text;
    std::vector<FieldShape> fields;  // the expected fields of an accepted text
    // Record length in bytes: the widths of all fields, skipped ones included, are summed in bits
    // and rounded up. For example, u4 u12 u1 is 17 bits, which is 3 bytes.
    int32_t byteSize;
};

// Short aliases so that each expected field fits in a compact brace row.
constexpr int32_t U = DESCRIPTOR_UNSIGNED, S = DESCRIPTOR_SIGNED, F = DESCRIPTOR_FLOAT,
                  C = DESCRIPTOR_CHAR;

// The rows show the default widths: f, flt, float, s, u and int_t are 32 bits, d, dbl and double
// are 64, and char words are 8. For example, f f f u8 is 3 × 4 + 1 = 13 bytes.
const ParseCase kAccepted[] = {
    {"floats_and_byte", "f f f u8", {{F, 32, 0, false, 0, false}, {F, 32, 0, false, 0, false},
                                     {F, 32, 0, false, 0, false}, {U, 8, 0, false, 0, false}}, 13},
    {"type_word_spellings", "flt float d dbl double",
     {{F, 32, 0, false, 0, false}, {F, 32, 0, false, 0, false}, {F, 64, 0, false, 0, false},
      {F, 64, 0, false, 0, false}, {F, 64, 0, false, 0, false}}, 32},
    {"integer_spellings", "s int8 sint16 u uint24 uint16_t int_t",
     {{S, 32, 0, false, 0, false}, {S, 8, 0, false, 0, false}, {S, 16, 0, false, 0, false},
      {U, 32, 0, false, 0, false}, {U, 24, 0, false, 0, false}, {U, 16, 0, false, 0, false},
      {S, 32, 0, false, 0, false}}, 20},
    {"characters", "char str string",
     {{C, 8, 0, false, 0, false}, {C, 8, 0, false, 0, false}, {C, 8, 0, false, 0, false}}, 3},
    {"repeat_brackets_counts_down", "s16[3]",
     {{S, 16, 0, false, 2, false}, {S, 16, 0, false, 1, false}, {S, 16, 0, false, 0, false}}, 6},
    {"repeat_at_sign", "u8@2", {{U, 8, 0, false, 1, false}, {U, 8, 0, false, 0, false}}, 2},
    {"repeat_without_closing_bracket", "u8[2", {{U, 8, 0, false, 1, false},
                                                {U, 8, 0, false, 0, false}}, 2},
    {"skip_marks", "#u8 *u4 -u4 s16q15",
     {{U, 8, 0, true, 0, false}, {U, 4, 0, true, 0, false}, {U, 4, 0, true, 0, false},
      {S, 16, 15, false, 0, false}}, 4},
    {"byte_order", "u16be u16le dbe fle",
     {{U, 16, 0, false, 0, true}, {U, 16, 0, false, 0, false}, {F, 64, 0, false, 0, true},
      {F, 32, 0, false, 0, false}}, 16},
    {"q_without_width", "uq8", {{U, 32, 8, false, 0, false}}, 4},
    {"zero_width_piece_dropped", "u0 f", {{F, 32, 0, false, 0, false}}, 4},
    {"zero_repeat_adds_nothing", "u8[0] u8", {{U, 8, 0, false, 0, false}}, 1},
    {"odd_widths_round_up", "u4 u12 u1", {{U, 4, 0, false, 0, false}, {U, 12, 0, false, 0, false},
                                          {U, 1, 0, false, 0, false}}, 3},
    {"widest_integers", "u64 s64", {{U, 64, 0, false, 0, false}, {S, 64, 0, false, 0, false}}, 16},
    {"blanks_tabs_line_feeds", "  u8\t\tu8 \n u8  ",
     {{U, 8, 0, false, 0, false}, {U, 8, 0, false, 0, false}, {U, 8, 0, false, 0, false}}, 3},
    // Letter case carries no meaning.
    {"upper_case_float", "F", {{F, 32, 0, false, 0, false}}, 4},
    {"upper_case_double", "D", {{F, 64, 0, false, 0, false}}, 8},
    {"upper_case_unsigned", "U8", {{U, 8, 0, false, 0, false}}, 1},
    {"upper_case_big_endian", "S16BE", {{S, 16, 0, false, 0, true}}, 2},
    {"upper_case_char", "CHAR", {{C, 8, 0, false, 0, false}}, 1},
    {"mixed_case_type_name", "UInt16_T[2]", {{U, 16, 0, false, 1, false},
                                             {U, 16, 0, false, 0, false}}, 4},
    {"upper_case_q", "S16Q15", {{S, 16, 15, false, 0, false}}, 2},
};

class DescriptorParseAccepted : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DescriptorParseAccepted, GivesTheFields) {
    const ParseCase& c = GetParam();
    DataDescriptor d;
    // ASSERT stops here when parsing fails, so the field loop below never indexes an empty or
    // short vector.
    ASSERT_TRUE(d.parse(c.text));
    ASSERT_EQ(d.fields().size(), c.fields.size());
    int32_t values = 0;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
        const DescriptorField& f = d.fields()[i];
        const FieldShape& e = c.fields[i];
        EXPECT_EQ(f.kind, e.kind) << "field " << i;
        EXPECT_EQ(f.width, e.width) << "field " << i;
        EXPECT_EQ(f.q, e.q) << "field " << i;
        EXPECT_EQ(f.skip, e.skip) << "field " << i;
        EXPECT_EQ(f.index, e.index) << "field " << i;
        EXPECT_EQ(f.bigEndian, e.bigEndian) << "field " << i;
        // Only fields without a skip mark produce decoded values, so the expected valueCount is
        // the number of unskipped shapes.
        if (!e.skip) ++values;
    }
    EXPECT_EQ(d.valueCount(), values);
    EXPECT_EQ(d.byteSize(), c.byteSize);
    // The descriptor keeps its source text exactly as given: the blanks, tabs, line feeds and
    // letter case in the rows come back unchanged.
    EXPECT_EQ(d.text(), c.text);
}

// Each test instance is named after its case, so a failure names the token form it broke.
INSTANTIATE_TEST_SUITE_P(Tokens, DescriptorParseAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    const char* text;
};

// The last rows fix the record limit at 65535 bytes. u8[65535] u1 rounds up to 65536 bytes, and
// u64[8192] is 8192 × 8 = 65536, so each is one byte over. LongestRecordIsAccepted sits exactly at
// the limit.
const RejectCase kRejected[] = {
    {"empty", ""},
    {"only_blanks", " \t \n"},
    {"unknown_word", "xyz"},
    {"bad_piece_after_good_ones", "u8 u8 xyz"},
    {"width_above_64", "u65"},
    {"width_above_64_after_good_ones", "f u65"},
    {"width_that_overflows", "u99999999999999999999999"},
    {"width_on_a_float", "f32"},
    {"order_alone", "be"},
    {"two_marks", "##u8"},
    {"q_without_digits", "u8q"},
    {"q_that_overflows", "u8q99999999999"},
    {"no_field_at_all", "u8[0] u0"},
    {"repeat_beyond_any_record", "u8[4000000000]"},
    {"repeat_that_overflows", "u8[99999999999999999999999999]"},
    {"one_byte_too_many", "u8[65535] u1"},
    {"wide_repeat_too_long", "u64[8192]"},
    {"garbage_after_token", "u8x"},
};

class DescriptorParseRejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(DescriptorParseRejected, FailsAndKeepsThePreviousDescriptor) {
    DataDescriptor d;
    // A good descriptor is loaded first so that the checks below prove a rejected text leaves
    // every member unchanged, not just that parse returns false.
    ASSERT_TRUE(d.parse("s16 #u8 f"));
    EXPECT_FALSE(d.parse(GetParam().text));
    ASSERT_EQ(d.fields().size(), 3u);
    EXPECT_EQ(d.fields()[0].width, 16);
    EXPECT_TRUE(d.fields()[1].skip);
    EXPECT_EQ(d.fields()[2].kind, DESCRIPTOR_FLOAT);
    EXPECT_EQ(d.valueCount(), 2);
    // 2 + 1 + 4 bytes: the skipped u8 still takes its byte.
    EXPECT_EQ(d.byteSize(), 7);
    EXPECT_EQ(d.text(), "s16 #u8 f");
}

INSTANTIATE_TEST_SUITE_P(Tokens, DescriptorParseRejected, ::testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorParse, LongestRecordIsAccepted) {
    DataDescriptor d;
    // 65534 + 1 = 65535 bytes, the largest record accepted. The repeat counts down from 65533 to
    // 0, so the first field carries 65533.
    ASSERT_TRUE(d.parse("u8[65534] u8"));
    EXPECT_EQ(d.byteSize(), 65535);
    EXPECT_EQ(d.fields().size(), 65535u);
    EXPECT_EQ(d.fields().front().index, 65533);
}

// --- decoding ---

// What one decoded value should be: its kind and, by kind, the number it holds.
struct Value {
    // A Value is built by one of the helpers below. The test compares only the member that matches
    // kind and leaves the others at 0.
    int32_t kind;
    uint64_t u;    // unsigned
    int64_t s;     // signed
    double d;      // float
    char c;        // character
};
Value uv(uint64_t v) { return {DESCRIPTOR_UNSIGNED, v, 0, 0, 0}; }
Value sv(int64_t v) { return {DESCRIPTOR_SIGNED, 0, v, 0, 0}; }
Value dv(double v) { return {DESCRIPTOR_FLOAT, 0, 0, v, 0}; }
Value cv(char v) { return {DESCRIPTOR_CHAR, 0, 0, 0, v}; }

// floatBytes copies each float's in-memory bytes, so the data follows host byte order. The float
// cases expect these bytes to decode under the descriptor's default little-endian order.
Bytes floatBytes(std::initializer_list<float> values) {
    Bytes b;
    for (float f : values) {
        uint8_t raw[4];
        std::memcpy(raw, &f, 4);
        b.insert(b.end(), raw, raw + 4);
    }
    return b;
}

// a is taken by value and returned with b appended, so the caller's vector stays unchanged.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecodeCase {
    const char* name;
    const char* descriptor;
    Bytes input;
    // Passed through to decode. numbers_as_double shows that signed and unsigned fields come back
    // as FLOAT kind, while char fields stay CHAR.
    bool asDouble;
    std::vector<Value> values;
    // The bytes decode reports as used. The count ends after the last field that fits completely,
    // not at the end of the input.
    std::size_t consumed;
};

// Bits are read from the low end of each byte first. In unaligned_64_bit_field, u4 takes the low
// nibble of 0x21 (1), the u64 starts with its high nibble (2), and the last u4 takes the high
// nibble of 0x87 (8). The u12be result 0x340 equals 0x0234 with its two bytes reversed (0x3402),
// shifted right by 4. In s64q32, 0xfffffffe80000000 is −1.5 × 2³².
const DecodeCase kDecode[] = {
    {"floats_and_accuracy", "f f f u8",
     cat(floatBytes({1.5f, -2.25f, 0.125f}), {3, 9}), false,
     {dv(1.5), dv(-2.25), dv(0.125), uv(3)}, 13},
    {"repeated_signed_16", "s16[3]", {0x01, 0x00, 0xfe, 0xff, 0x10, 0x00}, false,
     {sv(1), sv(-2), sv(16)}, 6},
    {"big_endian_16", "s16be", {0x12, 0x34}, false, {sv(0x1234)}, 2},
    {"big_endian_negative", "s16be", {0xff, 0xfe}, false, {sv(-2)}, 2},
    {"nibbles_low_first", "u4 u4", {0xab}, false, {uv(0xb), uv(0xa)}, 1},
    {"skip_then_q15", "#u8 s16q15", {0x77, 0x00, 0x40}, false, {dv(0.5)}, 3},
    {"negative_q15", "s16q15", {0x00, 0xc0}, false, {dv(-0.5)}, 2},
    {"unsigned_q8", "u16q8", {0x80, 0x01}, false, {dv(1.5)}, 2},
    {"twelve_bits", "u12", {0x34, 0x12}, false, {uv(0x234)}, 2},
    {"twelve_bits_big_endian_reverses_whole_bytes", "u12be", {0x34, 0x12}, false, {uv(0x340)}, 2},
    {"single_bits", "u1[8]", {0xa5}, false,
     {uv(1), uv(0), uv(1), uv(0), uv(0), uv(1), uv(0), uv(1)}, 1},
    {"signed_24_extremes", "s24 s24", {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80}, false,
     {sv(0x7fffff), sv(-8388608)}, 6},
    {"unsigned_64_all_ones", "u64", Bytes(8, 0xff), false, {uv(0xffffffffffffffffull)}, 8},
    {"signed_64_minus_one", "s64", Bytes(8, 0xff), false, {sv(-1)}, 8},
    {"signed_64_minimum", "s64", {0, 0, 0, 0, 0, 0, 0, 0x80}, false,
     {sv(INT64_MIN)}, 8},
    {"unsigned_64_big_endian", "u64be", {1, 2, 3, 4, 5, 6, 7, 8}, false,
     {uv(0x0102030405060708ull)}, 8},
    {"signed_64_q32", "s64q32", {0, 0, 0, 0x80, 0xfe, 0xff, 0xff, 0xff}, false, {dv(-1.5)}, 8},
    {"unaligned_64_bit_field", "u4 u64 u4", {0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87},
     false, {uv(1), uv(0x7654321098765432ull), uv(8)}, 9},
    {"double", "d", {0, 0, 0, 0, 0, 0, 0x04, 0x40}, false, {dv(2.5)}, 8},
    {"float_big_endian", "fbe", {0x3f, 0xc0, 0x00, 0x00}, false, {dv(1.5)}, 4},
    {"characters", "char[3]", {'a', 'b', 'c'}, false, {cv('a'), cv('b'), cv('c')}, 3},
    {"numbers_as_double", "s8 u8 char", {0xff, 0xff, 'x'}, true,
     {dv(-1.0), dv(255.0), cv('x')}, 3},
    {"stops_at_first_field_that_does_not_fit", "u8 u32 u8", {1, 2, 3, 4}, false, {uv(1)}, 1},
    {"skip_that_does_not_fit_stops_too", "u8 #u32 u8", {1, 2}, false, {uv(1)}, 1},
    {"longer_than_input_keeps_what_fits", "u8[100]", Bytes(64, 7), false,
     std::vector<Value>(64, uv(7)), 64},
    {"no_input", "u8", {}, false, {}, 0},
    {"case_insensitive_tokens", "F U8 S16BE", cat(floatBytes({2.0f}), {0xff, 0x80, 0x00}), false,
     {dv(2.0), uv(255), sv(-32768)}, 7},
};

class DescriptorDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DescriptorDecode, GivesTheValues) {
    const DecodeCase& c = GetParam();
    DataDescriptor d;
    ASSERT_TRUE(d.parse(c.descriptor));
    // Three prefilled entries make every case check that decode also shrinks the vector, down to
    // zero entries when there is no input.
    std::vector<DecodedValue> out(3);  // stale content is replaced
    EXPECT_EQ(d.decode(c.input.data(), c.input.size(), out, c.asDouble), c.consumed);
    ASSERT_EQ(out.size(), c.values.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Value& e = c.values[i];
        ASSERT_EQ(out[i].kind, e.kind) << "value " << i;
        switch (e.kind) {
        case DESCRIPTOR_UNSIGNED: EXPECT_EQ(out[i].asUnsigned(), e.u) << "value " << i; break;
        case DESCRIPTOR_SIGNED: EXPECT_EQ(out[i].asSigned(), e.s) << "value " << i; break;
        case DESCRIPTOR_FLOAT: EXPECT_DOUBLE_EQ(out[i].asDouble(), e.d) << "value " << i; break;
        default:
            EXPECT_EQ(out[i].asChar(), e.c) << "value " << i;
            // A character value must not carry any set bits above its low byte.
            EXPECT_EQ(out[i].bits >> 8, 0u) << "value " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, DescriptorDecode, ::testing::ValuesIn(kDecode),
                         [](const auto& info) { return std::string(info.param.name); });

// --- encoding ---

struct EncodeCase {
    const char* name;
    const char* descriptor;
    const char* line;
    std::size_t capacity;
    Bytes expected;  // the first expected.size() bytes of the output; the rest stays 0xee
    std::size_t result;
};

// Each line is split into blank-separated words. 1,000 reads as 1000 (0x03e8), and −70,000 as s32
// is 0xfffeee90, stored as 90 ee fe ff. In partial_byte_values, u3 = 5 (101) sits in the low bits
// and s5 = −1 (11111) above it, giving 0xfd. A char run takes one word and pads the rest of the
// run with zeros.
const EncodeCase kEncode[] = {
    {"record_with_ignored_value", "int16_t[3] #int16_t", "1 -2 0x10 99", 16,
     {0x01, 0x00, 0xfe, 0xff, 0x10, 0x00}, 6},
    {"three_floats", "f f f", "0.5 1e3 -2", 16,
     cat(floatBytes({0.5f, 1000.0f, -2.0f}), {}), 12},
    {"nibbles", "u4 u4", "11 10", 4, {0xab}, 1},
    {"big_endian", "s16be u16be", "0x1234 0xfffe", 4, {0x12, 0x34, 0xff, 0xfe}, 4},
    {"thousands_separator", "u16 s32", "1,000 -70,000", 8,
     {0xe8, 0x03, 0x90, 0xee, 0xfe, 0xff}, 6},
    {"wide_values", "u64 s64", "18446744073709551615 -1", 16, Bytes(16, 0xff), 16},
    {"hex_64", "u64", "0x0102030405060708", 8, {8, 7, 6, 5, 4, 3, 2, 1}, 8},
    {"double", "d", "2.5", 8, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 8},
    {"float_big_endian", "fbe", "1.5", 4, {0x3f, 0xc0, 0x00, 0x00}, 4},
    {"skip_keeps_other_bits", "u8 #u8 u8", "1 2 3", 4, {0x01, 0xee, 0x03}, 3},
    {"skip_after_last_value_takes_no_room", "u8 #u8", "1 2", 4, {0x01}, 1},
    {"fewer_words_than_fields", "u8 u8 u8", "1 2", 4, {0x01, 0x02}, 2},
    {"extra_words_ignored", "u8", "1 2 3", 4, {0x01}, 1},
    {"empty_line", "u8", "", 4, {}, 0},
    {"character_run_shares_a_word", "char[4] u8", "ab 7", 8, {'a', 'b', 0, 0, 7}, 5},
    {"each_character_run_starts_its_word", "char[2] u8 char[2]", "xy 5 zw", 8,
     {'x', 'y', 5, 'z', 'w'}, 5},
    {"stops_at_capacity", "u8[4]", "1 2 3 4", 2, {0x01, 0x02}, 2},
    {"partial_byte_values", "u3 s5", "5 -1", 1, {0xfd}, 1},
    {"value_wider_than_field_keeps_low_bits", "u8", "0x1234", 1, {0x34}, 1},
    {"tabs_between_words", "u8 u8", "\t1\t\t2 ", 2, {1, 2}, 2},
};

class DescriptorEncode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(DescriptorEncode, PacksTheLine) {
    const EncodeCase& c = GetParam();
    DataDescriptor d;
    ASSERT_TRUE(d.parse(c.descriptor));
    // Four sentinel bytes of 0xee past capacity turn any write beyond the limit into a byte
    // mismatch below.
    Bytes out(c.capacity + 4, 0xee);
    EXPECT_EQ(d.encode(c.line, out.data(), c.capacity), c.result);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const uint8_t expected = i < c.expected.size() ? c.expected[i] : 0xee;
        EXPECT_EQ(out[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, DescriptorEncode, ::testing::ValuesIn(kEncode),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DescriptorEncode, UnreadableWordThrowsSyntaxError) {
    DataDescriptor d;
    ASSERT_TRUE(d.parse("u8 f"));
    Bytes out(8, 0);
    // Each call throws Poco::SyntaxException: a word that is not a number, a bare 0x, and a value
    // above the largest 64-bit unsigned number.
    EXPECT_THROW(d.encode("abc 1.0", out.data(), out.size()), Poco::SyntaxException);
    EXPECT_THROW(d.encode("1 x", out.data(), out.size()), Poco::SyntaxException);
    EXPECT_THROW(d.encode("0x 1", out.data(), out.size()), Poco::SyntaxException);
    EXPECT_THROW(d.encode("99999999999999999999 1", out.data(), out.size()),
                 Poco::SyntaxException);
}

// Encoding a line and decoding the record gives the line's values back.
TEST(DescriptorRoundTrip, EncodeThenDecode) {
    DataDescriptor d;
    // The widths sum to 4+12+32+16+64+64+7+16 = 215 bits, which rounds up to 27 bytes, and the
    // fields yield nine values. The s7 value −64 is the smallest 7-bit signed number, and the word
    // ok fills char[2].
    ASSERT_TRUE(d.parse("u4 s12 f s16be d u64 s7 char[2]"));
    Bytes record(64, 0);
    const std::size_t n = d.encode("9 -1000 0.25 -300 -1e-3 0xfedcba9876543210 -64 ok",
                                   record.data(), record.size());
    ASSERT_EQ(n, static_cast<std::size_t>(d.byteSize()));
    std::vector<DecodedValue> v;
    // Decoding exactly n bytes must use all of them, so encode and decode agree on the record
    // length.
    EXPECT_EQ(d.decode(record.data(), n, v, false), n);
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0].asUnsigned(), 9u);
    EXPECT_EQ(v[1].asSigned(), -1000);
    EXPECT_DOUBLE_EQ(v[2].asDouble(), 0.25);
    EXPECT_EQ(v[3].asSigned(), -300);
    EXPECT_DOUBLE_EQ(v[4].asDouble(), -1e-3);
    EXPECT_EQ(v[5].asUnsigned(), 0xfedcba9876543210ull);
    EXPECT_EQ(v[6].asSigned(), -64);
    EXPECT_EQ(v[7].asChar(), 'o');
    EXPECT_EQ(v[8].asChar(), 'k');
}

}  // namespace
