// Payload descriptors: parsing, decoding and encoding on one LSB-first bit cursor.
#include "console/data_descriptor.h"

#include "console/command_line.h"

#include <Poco/NumberParser.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Groups: 1 skip mark, 2 type word, 3 integer width, 4 fraction bits, 5 byte order, 6 repeat.
const char* const kTokenPattern =
    "^([\\*\\#-])?(string|str|char|float|flt|f|double|dbl|d|"
    "(?:(?:u|uint|s|sint|int)([0-9]*)(?:q([0-9]+))?(?:_t)?))"
    "(le|be)?(?:[@\\[]([0-9]+)\\]?)?$";

// Compiled once, on first use. A function-local static is initialised exactly once even when
// several threads call in together, and every later parse reuses it.
const Poco::RegularExpression& tokenExpression() {
    static const Poco::RegularExpression re(kTokenPattern, Poco::RegularExpression::RE_CASELESS);
    return re;
}

// Bits in the largest record: 65535 bytes times 8 is 524280. This bounds both the total width of
// all fields and any repeat count.
constexpr uint64_t kMaxBits = DataDescriptor::kMaxBytes * 8;

// An optional group that took no part in the match has offset std::string::npos. An index past the
// end of the match vector counts the same.
bool hasGroup(const Poco::RegularExpression::MatchVec& m, std::size_t i) {
    return i < m.size() && m[i].offset != std::string::npos;
}

// Empty for a group that did not match, so a caller can test the text instead of the flag.
std::string group(const std::string& s, const Poco::RegularExpression::MatchVec& m,
                  std::size_t i) {
    return hasGroup(m, i) ? s.substr(m[i].offset, m[i].length) : std::string();
}

// Reads a run of decimal digits; false when it exceeds `limit`.
bool readDigits(const std::string& digits, uint64_t limit, uint64_t& value) {
    value = 0;
    for (char c : digits) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // The check comes before the multiplication, so the value never wraps. With limit 64, "64"
        // passes, because (64-4)/10 = 6 is not below 6. "65" fails at its second digit, because 6
        // > (64-5)/10 = 5. An empty run gives 0.
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

// Whole bytes of v in the opposite order, the result aligned to `width` bits.
uint64_t byteReverse(uint64_t v, int width) {
    // Example: a u16be field read LSB-first as 0x3412 becomes 0x1234000000000000 after the swap,
    // and 0x1234 after the shift right by 48.
    return __builtin_bswap64(v) >> (64 - width);
}

uint64_t readBits(const uint8_t* bytes, std::size_t cursor, int width) {
    uint64_t v = 0;
    int got = 0;
    while (got < width) {
        const int offset = static_cast<int>(cursor & 7);
        const int take = std::min(8 - offset, width - got);
        // take never exceeds 8, so the 32-bit mask stays at most 0xff.
        const uint64_t piece = (bytes[cursor >> 3] >> offset) & ((1u << take) - 1);
        v |= piece << got;
        got += take;
        cursor += static_cast<std::size_t>(take);
    }
    return v;
}

// Writes the low `width` bits of v at the cursor, keeping the other bits of each byte touched.
// Stops (false) when a piece would pass capBits; the cursor then stays after the last piece.
bool writeBits(uint8_t* out, std::size_t capBits, std::size_t& cursor, uint64_t v, int width) {
    int left = width;
    while (left > 0) {
        const int offset = static_cast<int>(cursor & 7);
        const int take = std::min(8 - offset, left);
        // The capacity test comes before this piece is written, so no byte beyond capBits is
        // touched.
        if (cursor + static_cast<std::size_t>(take) > capBits) return false;
        const unsigned mask = ((1u << take) - 1) << offset;
        uint8_t& byte = out[cursor >> 3];
        byte = static_cast<uint8_t>((byte & ~mask) | ((static_cast<unsigned>(v) << offset) & mask));
        // The bits just written are shifted out, so the next piece starts at bit 0 of v.
        v >>= take;
        left -= take;
        cursor += static_cast<std::size_t>(take);
    }
    return true;
}

int64_t signExtend(uint64_t v, int width) {
    // Example: width 12 with v 0x800 sets bits 12..63 and gives -2048. A width of 64 is already
    // full, and the test also keeps the shift by width below 64.
    if (width < 64 && (v & (uint64_t{1} << (width - 1)))) {
        v |= ~((uint64_t{1} << width) - 1);
    }
    return static_cast<int64_t>(v);
}

uint64_t doubleBits(double d) {
    uint64_t bits;
    // memcpy copies the bit pattern without breaking the aliasing rules that a pointer cast would.
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

uint64_t floatBits(double d) {
    float f;
    // Converting a double outside float's range to float is undefined in C++. Such values
    // therefore become plus or minus infinity here, and NaN becomes float's quiet NaN.
    if (std::isnan(d)) {
        f = std::numeric_limits<float>::quiet_NaN();
    } else if (d > FLT_MAX) {
        f = std::numeric_limits<float>::infinity();
    } else if (d < -FLT_MAX) {
        f = -std::numeric_limits<float>::infinity();
    } else {
        f = static_cast<float>(d);
    }
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool startsWith0x(const std::string& word) {
    // Only the lowercase prefix is recognised. parse lowercases descriptor pieces, but encode
    // passes value words on as they are.
    return word.size() >= 2 && word[0] == '0' && word[1] == 'x';
}

// The bit pattern of one text word for a non-character field.
uint64_t readWord(const DescriptorField& field, const std::string& word) {
    switch (field.kind) {
    case DESCRIPTOR_FLOAT: {
        const double d = Poco::NumberParser::parseFloat(word, '.', ',');
        // '.' is the decimal point and ',' the thousands separator. A 32-bit field keeps the float
        // pattern in the low 32 bits.
        return field.width == 32 ? floatBits(d) : doubleBits(d);
    }
    case DESCRIPTOR_UNSIGNED:
        if (startsWith0x(word)) return Poco::NumberParser::parseHex64(word);
        return Poco::NumberParser::parseUnsigned64(word, ',');
    default:
        if (startsWith0x(word)) return Poco::NumberParser::parseHex64(word);
        // A signed word keeps its two's-complement pattern, and writeBits later keeps only the low
        // width bits. For an s8 field, "-1" becomes all ones here and 0xff in the record.
        return static_cast<uint64_t>(Poco::NumberParser::parse64(word, ','));
    }
}

}  // namespace

int64_t DecodedValue::asSigned() const {
    // Decode has already sign-extended signed fields to 64 bits, so the plain cast gives the
    // value.
    return static_cast<int64_t>(bits);
}

double DecodedValue::asDouble() const {
    double d;
    // Meaningful for float values: decode stores every one as a double pattern, widening 32-bit
    // floats first.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool DataDescriptor::parse(const std::string& text) {
    // Trimming and dropping empty tokens let runs of separators pass.
    Poco::StringTokenizer pieces(text, " \t\n",
                                 Poco::StringTokenizer::TOK_TRIM |
                                     Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    // Fields are built in this local vector and swapped in only at the end. That is what lets any
    // failure leave the previous descriptor unchanged.
    std::vector<DescriptorField> fields;
    uint64_t totalBits = 0;
    for (const std::string& raw : pieces) {
        // Letter case carries no meaning: "F", "U8" and "BE" are "f", "u8" and "be".
        const std::string piece = Poco::toLower(raw);
        Poco::RegularExpression::MatchVec m;
        // The pattern is anchored at both ends, so a piece with any extra character fails the
        // whole parse.
        if (tokenExpression().match(piece, 0, m) == 0) return false;

        DescriptorField field;
        field.skip = hasGroup(m, 1);
        const std::string type = group(piece, m, 2);
        // "s" and "sint" share their first letter with "str" and "string". Only the 'f' and 'd'
        // words are told apart by one letter; the character words are compared in full.
        if (type[0] == 'f') {
            field.kind = DESCRIPTOR_FLOAT;
            field.width = 32;
        } else if (type[0] == 'd') {
            field.kind = DESCRIPTOR_FLOAT;
            field.width = 64;
        } else if (type == "string" || type == "str" || type == "char") {
            field.kind = DESCRIPTOR_CHAR;
            field.width = 8;
        } else {
            // Only integer words remain here. Those starting with 'u' are unsigned, and "s",
            // "sint" and "int" are signed.
            field.kind = type[0] == 'u' ? DESCRIPTOR_UNSIGNED : DESCRIPTOR_SIGNED;
            const std::string width = group(piece, m, 3);
            // Without digits the width is 32, as for "u" or "int".
            uint64_t w = 32;
            if (!width.empty() && !readDigits(width, 64, w)) return false;  // above 64 bits
            // This happens before any field is added, so a zero width with a repeat count, such as
            // "u0[5]", adds nothing either.
            if (w == 0) continue;  // a zero-width piece adds nothing
            field.width = static_cast<int32_t>(w);
            uint64_t q = 0;
            // Fraction bits are bounded by the int32 maximum, not by the width. "s16q20" is
            // accepted, and decode then scales by 2 to the power -20.
            if (hasGroup(m, 4) &&
                !readDigits(group(piece, m, 4),
                            static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), q)) {
                return false;
            }
            field.q = static_cast<int32_t>(q);
        }
        field.bigEndian = group(piece, m, 5) == "be";

        // Example: "u8[3]" gives repeat 3 and 24 bits, then three copies with index 2, 1 and 0. A
        // repeat of 0 adds no field.
        uint64_t repeat = 1;
        if (hasGroup(m, 6) && !readDigits(group(piece, m, 6), kMaxBits, repeat)) return false;
        const uint64_t bits = repeat * static_cast<uint64_t>(field.width);
        // totalBits never exceeds kMaxBits, so the subtraction cannot wrap, and the test cannot
        // overflow as a sum could.
        if (bits > kMaxBits - totalBits) return false;  // longer than any record
        totalBits += bits;
        for (uint64_t i = repeat; i > 0; --i) {
            field.index = static_cast<int32_t>(i - 1);
            fields.push_back(field);
        }
    }
    // Also fails when every piece had zero width or a zero repeat.
    if (fields.empty()) return false;

    int32_t values = 0;
    for (const DescriptorField& f : fields) {
        if (!f.skip) ++values;
    }
    fields_.swap(fields);
    valueCount_ = values;
    // Rounded up to whole bytes: 12 bits of fields give 2.
    byteSize_ = static_cast<int32_t>((totalBits + 7) / 8);
    text_ = text;
    return true;
}

std::size_t DataDescriptor::decode(const uint8_t* bytes, std::size_t count,
                                   std::vector<DecodedValue>& out, bool numbersAsDouble) const {
    out.clear();
    const std::size_t available = count * 8;
    std::size_t cursor = 0;
    for (const DescriptorField& f : fields_) {
        const std::size_t width = static_cast<std::size_t>(f.width);
        if (cursor + width > available) break;
        if (!f.skip) {
            uint64_t v = readBits(bytes, cursor, f.width);
            // Bits are gathered LSB-first, then a big-endian field has its bytes reversed, just as
            // encode reverses them before writing.
            if (f.bigEndian) v = byteReverse(v, f.width);
            DecodedValue value;
            value.kind = f.kind;
            switch (f.kind) {
            case DESCRIPTOR_FLOAT:
                if (f.width == 32) {
                    float fl;
                    const uint32_t b32 = static_cast<uint32_t>(v);
                    std::memcpy(&fl, &b32, sizeof fl);
                    value.bits = doubleBits(static_cast<double>(fl));
                } else {
                    value.bits = v;
                }
                break;
            case DESCRIPTOR_CHAR:
                value.bits = v & 0xff;
                break;
            default: {  // integers
                const bool isSigned = f.kind == DESCRIPTOR_SIGNED;
                // Sign extension comes before any conversion, so a negative raw value stays
                // negative as a double.
                if (isSigned) v = static_cast<uint64_t>(signExtend(v, f.width));
                if (f.q > 0 || numbersAsDouble) {
                    const double number = isSigned ? static_cast<double>(static_cast<int64_t>(v))
                                                   : static_cast<double>(v);
                    value.kind = DESCRIPTOR_FLOAT;
                    // Example: s16q8 with raw 0x0180 gives 384 times 2^-8 = 1.5, and raw 0xff80
                    // extends to -128, giving -0.5.
                    value.bits = doubleBits(std::ldexp(number, -f.q));  // q 0: the number itself
                } else {
                    value.bits = v;
                }
                break;
            }
            }
            out.push_back(value);
        }
        // Skip fields move the cursor without producing a value.
        cursor += width;
    }
    // A partly used last byte counts as consumed: 12 bits give 2 bytes.
    return (cursor + 7) / 8;
}

std::size_t DataDescriptor::encode(const std::string& line, uint8_t* out,
                                   std::size_t capacity) const {
    // Read the values, one word per field (a run of character fields shares a word).
    const std::vector<std::string> words = splitWords(line);
    std::vector<uint64_t> values;
    values.reserve(static_cast<std::size_t>(valueCount_));
    std::size_t next = 0;
    // Consecutive character fields share charWord, even across pieces. A skip field or any other
    // field ends the run, so the next character field takes a new word.
    bool inCharRun = false;
    const std::string* charWord = nullptr;
    std::size_t charPos = 0;
    for (const DescriptorField& f : fields_) {
        if (f.skip) {
            // When the words run out, values holds fewer entries than valueCount_, and packing
            // stops after the last of them.
            if (next >= words.size()) break;
            ++next;
            inCharRun = false;
            continue;
        }
        if (f.kind == DESCRIPTOR_CHAR) {
            if (!inCharRun) {
                if (next >= words.size()) break;
                charWord = &words[next++];
                charPos = 0;
                inCharRun = true;
            }
            uint64_t c = 0;
            if (charPos < charWord->size()) {
                // The cast to unsigned char keeps bytes above 127 from sign-extending into the
                // value.
                c = static_cast<unsigned char>((*charWord)[charPos++]);
            }
            values.push_back(c);
            continue;
        }
        inCharRun = false;
        if (next >= words.size()) break;
        values.push_back(readWord(f, words[next++]));
    }

    // Pack them; skip fields after the last value take no room.
    const std::size_t capBits = capacity * 8;
    std::size_t cursor = 0;
    std::size_t used = 0;
    for (const DescriptorField& f : fields_) {
        if (cursor >= capBits || used >= values.size()) break;
        const std::size_t width = static_cast<std::size_t>(f.width);
        if (f.skip) {
            // A skip field that does not fit ends packing. Its bits are only passed over, so they
            // keep what the caller put there.
            if (cursor + width > capBits) break;
            cursor += width;
            continue;
        }
        uint64_t v = values[used++];
        if (f.bigEndian) v = byteReverse(v, f.width);
        if (!writeBits(out, capBits, cursor, v, f.width)) break;
    }
    // A partial last byte counts, so a 12-bit record reports 2 bytes. DataInjPoller::cycle
    // compares this count with recordBytes, which rounds up the same way.
    return (cursor + 7) / 8;
}
